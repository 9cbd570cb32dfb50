// The recorder's view of the world. The recording loop reaches the clock, its
// command inbox, the OS, libobs and the rest of the program only through these
// interfaces; the program plugs in adapters, the tests plug in fakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/channel.h"
#include "common/result.h"
#include "config/config.h"
#include "platform/common/types.h"
#include "recorder/capture/records.h"
#include "recorder/engine/messages.h"

namespace recorder::engine {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using WallTime = std::chrono::system_clock::time_point;

using capture::CaptureTarget;
using capture::DesktopHealthFailure;
using capture::MonitorIdentity;
using platform::FolderPlace;
using platform::MonitorHandle;
using platform::MonitorInfo;
using platform::ProcessEntry;
using platform::WindowEntry;
using platform::WindowHandle;

// A pre-warmed relay candidate as the recorder holds it: the capture side
// keeps the candidate's scene item under this id.
struct CandidateItem {
  std::uint64_t id = 0;
};

// The steady clock and the wall clock; sleeping goes through it too so a fake
// clock can step time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() = 0;
  virtual WallTime wall_now() = 0;
  virtual void sleep_for(Duration duration) = 0;
};

// The receiving end of the recorder command queue.
class Inbox {
 public:
  virtual ~Inbox() = default;
  // Waits until `deadline` for one message.
  virtual common::RecvStatus wait_until(Instant deadline, RecorderMsg& out) = 0;
  // Takes one waiting message without waiting.
  virtual common::RecvStatus try_take(RecorderMsg& out) = 0;
};

// OS services. Failures read as neutral values unless a result says otherwise.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual common::Result<std::vector<ProcessEntry>> snapshot_processes() = 0;
  virtual std::vector<WindowEntry> list_top_windows() = 0;
  // None when there is no foreground window or it is minimised.
  virtual std::optional<WindowHandle> foreground_window() = 0;
  virtual std::optional<MonitorInfo> monitor_of_window(WindowHandle window) = 0;
  // Free bytes on the volume of `path`, or the system's text for why they
  // cannot be read (a failed reading counts as no space).
  virtual common::Result<std::uint64_t> disk_free_bytes(const std::filesystem::path& path) = 0;
  virtual bool move_to_recycle_bin(const std::filesystem::path& path) = 0;
  virtual void compositor_flush() = 0;
  // The sound server's default capture device, when it can be found.
  virtual std::optional<std::string> default_microphone() = 0;
  // How many times the sound server came back since the watch began; the
  // watch starts at the first call.
  virtual std::uint64_t sound_server_returns() = 0;
  // At start: ends an orphaned muxer helper that alone still holds the work
  // folder, once it is stuck. True when it was ended.
  virtual bool free_orphaned_work_folder(const std::filesystem::path& session_dir) = 0;
};

// How an output whose stops never came was ended.
enum class StuckEnding {
  HelperEnded,   // its muxer helper hung and was ended
  EndedOnWorker  // it waited for a packet that never comes and was ended in libobs
};

// Why a stop had to end the output's muxer helper (or tried to): the file is
// kept but may be cut.
enum class HelperCut {
  Stalled,    // its input closed, it wrote nothing more and did not exit
  Stopped,    // it stayed stopped (a signal or a debugger)
  OutOfTime,  // it still had not finished when the stop's window ran out
  NotEnded,   // it was stuck and could not be ended; it exited later
};

// One started recording output with its encoders.
class RecordingOutput {
 public:
  virtual ~RecordingOutput() = default;
  // Waits, with a bound, until the output has written its first video frame
  // (or stopped). False when none came: it must not be paused then.
  virtual common::Result<bool> wait_first_frame() = 0;
  // Pauses or resumes, waiting for the output's signal. An output that refuses
  // is an error at once ("输出未进入暂停状态" / "输出未恢复录制状态").
  virtual common::Status set_paused(bool paused) = 0;
  virtual common::Result<bool> paused() = 0;
  // Regular stop, waiting for the stop signal; an inactive output counts as
  // stopped at once; a stop signal with a failure code is an error.
  virtual common::Status stop() = 0;
  virtual common::Status force_stop() = 0;
  virtual common::Result<bool> active() = 0;
  virtual common::Result<bool> reconnecting() = 0;
  // When neither stop comes: ends the output as its state needs (the muxer
  // helper that hangs, or an output that waits for a packet that never
  // comes), and waits for the output to stop.
  virtual common::Result<StuckEnding> end_stuck_output() = 0;
  // The error text once the output stopped by itself (encoder or disk error);
  // none while it runs or after a stop we asked for.
  virtual std::optional<std::string> unexpected_stop() = 0;
  // Set once a stop, or the ending of a stuck output, had to end its muxer
  // helper.
  virtual std::optional<HelperCut> helper_cut() = 0;
  // Where the work folder is now, as the output's hold on it knows: someone
  // may have renamed or deleted it while it was recorded into.
  virtual FolderPlace work_folder_place() = 0;
};

// libobs as the recorder uses it: the canvas, the live capture of the one
// recording, relay candidates, monitors, the microphone and outputs.
class CaptureEngine {
 public:
  virtual ~CaptureEngine() = default;

  virtual std::pair<std::uint32_t, std::uint32_t> canvas_size() = 0;
  // Resets the video to a new base and output size; on success the canvas
  // takes that size.
  virtual common::Status reset_video(std::uint32_t width, std::uint32_t height) = 0;

  // The live capture: none before the first retarget and after removal.
  virtual std::optional<CaptureTarget> capture_target() = 0;
  virtual common::Status retarget_capture(const CaptureTarget& target) = 0;
  virtual void remove_capture_items() = 0;
  virtual bool probe_frame() = 0;
  // Where monitor capture counts monitors by position, positions shift when a
  // monitor goes away: points the live capture at its monitor's current
  // position again. Nothing to do elsewhere.
  virtual common::Status follow_monitor_index() = 0;
  virtual common::Result<MonitorIdentity> add_desktop_screen_source(const MonitorIdentity& monitor) = 0;
  virtual common::Status reuse_desktop_source(const CaptureTarget& target, WindowHandle window) = 0;

  virtual common::Result<CandidateItem> prewarm_candidate(const CaptureTarget& target) = 0;
  virtual bool probe_candidate(const CandidateItem& candidate) = 0;
  // Consumes the candidate: on failure its item is already removed.
  virtual common::Status promote_candidate(const CandidateItem& candidate, const CaptureTarget& target) = 0;
  virtual void remove_candidate_items(const CandidateItem& candidate) = 0;

  virtual common::Result<MonitorIdentity> find_game_monitor(MonitorHandle handle) = 0;
  virtual common::Result<MonitorIdentity> find_original_game_monitor(const MonitorIdentity& monitor) = 0;

  // The microphone source ("mic-N") with the given device id.
  virtual common::Result<std::uint64_t> add_microphone(const std::string& device_id) = 0;
  virtual common::Status set_microphone_muted(std::uint64_t mic, bool muted) = 0;
  virtual void remove_microphone(std::uint64_t mic) = 0;

  // Makes the game's sound and the microphones anew, each with its setting
  // and mute (the microphones keep their ids): sources that lost their sound
  // server stay silent after it comes back. The error names what is left
  // without sound.
  virtual common::Status renew_sound_sources() = 0;

  // The time-out text once a libobs call got no answer in time: libobs is
  // stuck and nothing more can be recorded this run.
  virtual std::optional<std::string> unresponsive() { return std::nullopt; }

  // Creates and starts the output "rec-{session}-{game}" writing `file`.
  virtual common::Result<std::unique_ptr<RecordingOutput>> start_output(std::uint64_t session_id,
                                                                        const std::string& game,
                                                                        const std::filesystem::path& file,
                                                                        std::uint32_t width,
                                                                        std::uint32_t height) = 0;
};

// The rest of the program: shared state, windows, tray and settings.
class Shell {
 public:
  virtual ~Shell() = default;
  // Stores the status, emits it and waits until the UI thread has applied the
  // tray texts; never called on the UI thread.
  virtual void publish_status(const RecordingStatus& status) = 0;
  virtual void store_pending_choice(PendingChoice choice) = 0;
  // Clears the waiting choice only when it belongs to `session_id`.
  virtual void clear_pending_choice_of(std::uint64_t session_id) = 0;
  virtual void show_notification(const std::string& text) = 0;
  // show_window("save"): opens or raises the save window.
  virtual void show_save_window() = 0;
  virtual void bump_popup_generation() = 0;
  // Posts the hide task; the answer (true: hidden) comes on `answer`. False
  // when the task could not be posted.
  virtual bool request_hide_save_popup(common::Sender<bool> answer) = 0;
  virtual void post_save_popup_refresh(bool pending_files_left) = 0;
  virtual bool mic_muted() = 0;
  virtual config::Config config_snapshot() = 0;
  // One read-change-write of the settings; `change` says whether it changed
  // anything (nothing is written otherwise).
  virtual void update_config(const std::function<bool(config::Config&)>& change) = 0;
};

// What a recorded file holds, read before it is called saved.
enum class MediaVerdict {
  Playable,  // a video stream with samples and a duration
  Empty,     // an MP4 that holds no video sample: nothing was recorded
  Broken,    // cannot be parsed, or has samples but no duration
};

class MediaCheck {
 public:
  virtual ~MediaCheck() = default;
  virtual MediaVerdict check(const std::filesystem::path& file) = 0;
};

struct Ports {
  Clock& clock;
  Inbox& inbox;
  Platform& platform;
  CaptureEngine& capture;
  Shell& shell;
  // None: the file is read with libavformat (media_check.h), on Windows by
  // our own MP4 reader (mp4_check.h).
  MediaCheck* media_check = nullptr;
};

}  // namespace recorder::engine
