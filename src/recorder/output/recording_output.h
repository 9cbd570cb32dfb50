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
// How long a pause waits for the output's first video frame. libobs 29 times
// a pause that comes before it between the real frames and then drops every
// later frame: no packet reaches the muxer and neither stop ever comes. The
// first frame comes within a second, a few on a loaded machine.
inline constexpr std::chrono::milliseconds kFirstFrameWait{10000};
// How long a stuck muxer helper gets to end on SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds kHelperTermWait{2000};
// How long a muxer helper may go without writing once libobs has closed its
// input, or may stay stopped, while a stop waits. On a slow folder it still
// writes what it holds; one that writes nothing more hangs, and libobs waits
// for it for good, and with it every recording. One still writing is ended
// only when the stop's own window runs out.
inline constexpr std::chrono::milliseconds kHelperExitWait{3000};
// How often a stop looks at its helper meanwhile.
inline constexpr std::chrono::milliseconds kHelperLookStep{250};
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

// Why a stop had to end its muxer helper: the file is kept but may be cut.
enum class HelperCut {
  Stalled,    // it neither wrote nor exited for kHelperExitWait after its input closed
  Stopped,    // it stayed stopped (a signal or a debugger) that long
  OutOfTime,  // it still had not finished when the stop's window ran out
  NotEnded,   // it was stuck and could not be ended; it exited later
};

// How an output whose stops never came was ended.
enum class StuckEnding {
  HelperEnded,   // its muxer helper hung: ended
  EndedOnWorker  // it waited for a packet that never comes: ended on the worker
};

class RecordingOutput {
 public:
  // Builds the output and its encoders and starts it. A video encoder that
  // cannot be created or that the output does not start with makes way for
  // the next candidate; the output and the audio encoder stay.
  static common::Result<std::unique_ptr<RecordingOutput>> create_and_start(obs::SceneContext& context,
                                                                          const OutputRequest& request);
  // An output still active after a stop was asked for is not released,
  // whatever signal came: libobs would wait for it for good. It is left to
  // the end of the process (logged).
  ~RecordingOutput();

  // True once the output has written its first video frame, or is no longer
  // active (nothing to wait for); false when neither within the bound.
  common::Result<bool> wait_for_first_frame();
  // Pausing waits for the first video frame first (see kFirstFrameWait) and
  // fails when none comes.
  common::Status pause();
  common::Status resume();
  // Regular stop; an error when the output reports a failed stop.
  common::Status stop();
  common::Status force_stop();
  // When neither stop came, ends the output as its state needs and waits for
  // the stop. One that wrote nothing (no video frame, no file: its helper
  // waits for the header) is ended on the worker: only a packet would
  // complete its stop, and ending the helper releases nothing. Otherwise the
  // muxer helper is ended (it hangs with the file, holding libobs up); when
  // the stop still does not come, the output waits for a packet that never
  // comes and is ended on the worker too.
  common::Result<StuckEnding> end_stuck_output();

  // Set once a stop, or end_stuck_output, had to end the muxer helper, or a
  // stop tried to and could not: the file may be cut.
  std::optional<HelperCut> helper_cut() const { return helper_cut_; }

  common::Result<bool> active() const;
  common::Result<bool> paused() const;
  common::Result<bool> reconnecting() const;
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
  void set_first_frame_wait(std::chrono::milliseconds wait) { first_frame_wait_ = wait; }
  // The clock those waits run on (tests step their own).
  void set_clock(std::shared_ptr<OutputClock> clock) { clock_ = std::move(clock); }

 private:
  struct SignalState;
  RecordingOutput() = default;
  common::Status pause_to(bool pause);
  common::Status stop_with(bool force);
  common::Status wait_for(std::string_view operation, const std::string& signal, std::uint64_t seen_before);
  // Waits for "stop" like wait_for, watching the muxer helper meanwhile: one
  // that has written nothing for kHelperExitWait since libobs closed its
  // input (or that stays stopped that long) is ended, and the stop then
  // comes; so is one still writing when the window is about to run out.
  common::Status wait_for_stop(std::string_view operation, std::uint64_t seen_before);
  // Ends the helper, saying why in the log.
  void end_stuck_helper(HelperCut cut);
  // Ends the output with libobs's own stop signal (`only_unwritten`: only
  // while it has written no video frame). False, touching nothing, when it
  // may not.
  common::Result<bool> end_on_worker(bool only_unwritten);
  // A stop was asked for and the output still runs (or can no longer be
  // asked), whether or not its "stop" came.
  bool still_active_after_stop() const;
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
  std::chrono::milliseconds first_frame_wait_ = kFirstFrameWait;
  std::shared_ptr<OutputClock> clock_ = steady_output_clock();
  // "stop" signals seen before the last stop was asked for.
  std::uint64_t stop_seen_before_ = 0;
  std::optional<HelperCut> helper_cut_;
};

}  // namespace recorder::output
