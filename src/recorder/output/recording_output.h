// The file output of one recording: an ffmpeg_muxer writing "rec.mp4" with
// an HEVC video encoder and an AAC audio encoder, started, paused, resumed
// and stopped through the libobs worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/platform.h"
#include "recorder/obs/runtime.h"
#include "recorder/obs/scene_context.h"
#include "recorder/obs/signals.h"
#include "recorder/output/output_clock.h"

namespace recorder::output {

// Also the whole wait of a regular stop: the encoder keeps within a couple
// of seconds of real time, so its backlog is written well inside it.
inline constexpr std::chrono::milliseconds kSignalTimeout{30000};
// How long a stuck muxer helper gets to end on SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds kHelperTermWait{2000};
// Fragmented MP4: the file plays up to its last fragment whatever ends the
// program and its muxer. A fragment starts at every key frame.
inline constexpr const char* kMuxerSettings = "movflags=frag_keyframe+empty_moov+default_base_moof";

struct OutputRequest {
  std::uint64_t session_id = 0;
  std::string game;
  std::string file_path;  // the work folder's rec.mp4
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
};

// "rec-{session}-{game}", "{output}_video_encoder", "{output}_audio_mix{}_slot{}".
std::string output_name(std::uint64_t session_id, std::string_view game);
std::string video_encoder_name(std::string_view output);
std::string audio_encoder_name(std::string_view output, std::size_t mixer, std::size_t slot);
// libobs's muxer takes "/" as the only separator.
std::string forward_slashes(std::string_view path);

struct OutputStats {
  std::int64_t total_frames = 0;
  std::int64_t dropped_frames = 0;
};

class RecordingOutput {
 public:
  // Builds the output and its encoders and starts it. A video encoder that
  // cannot be created or that the output does not start with makes way for
  // the next candidate; the output and the audio encoder stay.
  static common::Result<std::unique_ptr<RecordingOutput>> create_and_start(obs::SceneContext& context,
                                                                          const OutputRequest& request);
  ~RecordingOutput();

  common::Status pause();
  common::Status resume();
  // Regular stop; an error when the output reports a failed stop.
  common::Status stop();
  common::Status force_stop();
  // When neither stop came: ends the muxer helper that writes this file (it
  // hangs, and libobs waits for it for good), then waits for the stop.
  common::Status end_stuck_helper();

  common::Result<bool> active() const;
  common::Result<bool> paused() const;
  common::Result<bool> reconnecting() const;
  common::Result<OutputStats> stats() const;
  // libobs's error text once the output has stopped without being asked to
  // (an encoder or the disk failed); none while it runs or after stop().
  std::optional<std::string> stopped_by_itself() const;
  // Where the work folder is now, as the lock held on it knows: someone may
  // have renamed or deleted it while it was recorded into.
  platform::FolderPlace work_folder_place() const;

  const std::string& name() const { return name_; }
  const std::string& video_encoder_id() const { return video_encoder_id_; }

  // How long pause, resume and stop wait for their signal (tests shorten it).
  void set_signal_timeout(std::chrono::milliseconds timeout) { signal_timeout_ = timeout; }
  // The clock those waits run on (tests step their own).
  void set_clock(std::shared_ptr<OutputClock> clock) { clock_ = std::move(clock); }

 private:
  struct SignalState;
  RecordingOutput() = default;
  common::Status pause_to(bool pause);
  common::Status stop_with(bool force);
  common::Status wait_for(std::string_view operation, const std::string& signal, std::uint64_t seen_before);
  // After the stop signal: waits until libobs has cleared its active flag.
  void wait_until_inactive();
  bool signal_within(std::chrono::milliseconds timeout, const std::string& signal, std::uint64_t seen_before);
  // Runs f(api, output) on the worker; f must take nothing by reference.
  template <class F>
  auto on_output(F f) const {
    return runtime_->call([api = runtime_->api_ptr(), output = output_, f] { return f(*api, output.get()); });
  }

  obs::RuntimePtr runtime_;
  std::string name_;
  std::filesystem::path work_folder_;
  std::string video_encoder_id_;
  obs::OutputHandle output_;
  obs::EncoderHandle video_encoder_;
  obs::EncoderHandle audio_encoder_;
  std::shared_ptr<SignalState> signals_;
  // Held on the work folder until the muxer helper, which inherits it, has
  // exited: recovery and a second program leave the folder alone meanwhile.
  std::shared_ptr<platform::FolderLock> folder_lock_;
  // Declared last: disconnected before the output is released.
  std::vector<std::shared_ptr<obs::SignalConnection>> connections_;
  std::chrono::milliseconds signal_timeout_ = kSignalTimeout;
  std::shared_ptr<OutputClock> clock_ = steady_output_clock();
  // "stop" signals seen before the last stop was asked for.
  std::uint64_t stop_seen_before_ = 0;
};

}  // namespace recorder::output
