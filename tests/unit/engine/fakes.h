// Fakes of the recorder's ports: a clock stepped by hand, an inbox fed by the
// test, a scripted OS, a capture engine that records what was asked of it and
// writes a real "rec.mp4", and a shell that keeps everything published.
#pragma once

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/log/log.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "recorder/engine/ports.h"
#include "support/log_capture.h"

namespace recorder::engine::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Time moves only through sleep_for and advance. Wall time is derived as `wall_ + (now_ -
// start_)`. For example, set_wall(100) followed by advance(2s) gives wall_now() = 100 s + 2 s =
// 102 s.
class FakeClock final : public Clock {
 public:
  Instant now() override { return now_; }
  WallTime wall_now() override { return wall_ + std::chrono::duration_cast<WallTime::duration>(now_ - start_); }
  // Every sleep is recorded and the clock is moved before the hook runs, so `on_sleep` sees the
  // later time.
  void sleep_for(Duration duration) override {
    slept.push_back(duration);
    now_ += duration;
    if (on_sleep) on_sleep();
  }
  void advance(Duration duration) { now_ += duration; }
  // Re-anchors wall time at the current instant, so wall_now() returns exactly `unix_seconds`
  // until the clock moves.
  void set_wall(std::int64_t unix_seconds) {
    wall_ = WallTime(std::chrono::seconds(unix_seconds));
    start_ = now_;
  }

  std::vector<Duration> slept;
  std::function<void()> on_sleep;

 private:
  Instant start_{std::chrono::hours(1000)};
  // `start_` and `now_` start equal, so wall_now() begins at `wall_`.
  Instant now_{std::chrono::hours(1000)};
  WallTime wall_{std::chrono::seconds(1735823045)};
};

// Waiting with nothing queued moves the fake clock to the deadline.
class FakeInbox final : public Inbox {
 public:
  explicit FakeInbox(FakeClock& clock) : clock_(clock) {}
  // Queued messages are delivered even after `closed` is set; disconnection is reported only once
  // the queue is empty. A timeout jumps the clock forward to the deadline, and a deadline already
  // passed leaves the clock unchanged.
  common::RecvStatus wait_until(Instant deadline, RecorderMsg& out) override {
    if (!queue.empty()) return take(out);
    if (closed) return common::RecvStatus::Disconnected;
    if (deadline > clock_.now()) clock_.advance(deadline - clock_.now());
    return common::RecvStatus::Timeout;
  }
  // Never moves the clock, unlike wait_until.
  common::RecvStatus try_take(RecorderMsg& out) override {
    if (!queue.empty()) return take(out);
    return closed ? common::RecvStatus::Disconnected : common::RecvStatus::Timeout;
  }

  std::deque<RecorderMsg> queue;
  bool closed = false;

 private:
  // Precondition: the queue is not empty.
  common::RecvStatus take(RecorderMsg& out) {
    out = std::move(queue.front());
    queue.pop_front();
    return common::RecvStatus::Value;
  }
  FakeClock& clock_;
};

class FakePlatform final : public Platform {
 public:
  // The call is counted even when it throws or fails. A configured throw takes precedence over
  // `snapshot_error`.
  common::Result<std::vector<ProcessEntry>> snapshot_processes() override {
    ++snapshots;
    if (throw_on_snapshot) throw std::runtime_error("boom");
    if (snapshot_error) return common::error(*snapshot_error);
    return processes;
  }
  std::vector<WindowEntry> list_top_windows() override { return windows; }
  std::optional<WindowHandle> foreground_window() override { return foreground; }
  std::optional<MonitorInfo> monitor_of_window(WindowHandle window) override {
    auto it = window_monitor.find(window);
    if (it == window_monitor.end()) return std::nullopt;
    return it->second;
  }
  common::Result<std::uint64_t> disk_free_bytes(const fs::path& path) override {
    // A real reading overrides both the scripted error and `free_bytes`.
    if (real_disk_reading) return platform::read_disk_free_bytes(path);
    if (disk_error) return common::error(platform::file_error_text(std::make_error_code(*disk_error)));
    return free_bytes;
  }
  // The path is recorded and the hook runs even when recycling then fails. On success the file is
  // removed, and removal errors are ignored.
  bool move_to_recycle_bin(const fs::path& path) override {
    recycled.push_back(path);
    if (on_recycle) on_recycle();
    if (!recycle_ok) return false;
    std::error_code ec;
    fs::remove(path, ec);
    return true;
  }
  void compositor_flush() override { ++flushes; }
  std::function<void()> on_recycle;
  std::optional<std::string> default_microphone() override { return default_mic; }
  std::uint64_t sound_server_returns() override { return sound_returns; }
  bool free_orphaned_work_folder(const fs::path& session_dir) override {
    freeing_asked.push_back(session_dir);
    // Without a hook the folder is reported as not freed.
    return on_free_orphan ? on_free_orphan(session_dir) : false;
  }

  void run(std::uint32_t pid, const std::string& exe) { processes.push_back({pid, exe}); }
  // Removes every process with that exe, not just one.
  void quit(const std::string& exe) { std::erase_if(processes, [&](const ProcessEntry& p) { return p.exe == exe; }); }
  void show(WindowHandle handle, std::uint32_t pid, std::int64_t area, const MonitorInfo& monitor) {
    windows.push_back({"window", handle, area, pid});
    window_monitor[handle] = monitor;
  }
  // Only the window list entry is removed; `window_monitor` keeps the handle, so monitor_of_window
  // still answers for it.
  void hide(WindowHandle handle) {
    std::erase_if(windows, [&](const WindowEntry& w) { return w.hwnd == handle; });
  }

  std::vector<ProcessEntry> processes;
  std::optional<std::string> snapshot_error;
  bool throw_on_snapshot = false;
  std::vector<WindowEntry> windows;
  std::optional<WindowHandle> foreground;
  std::map<WindowHandle, MonitorInfo> window_monitor;
  // 100 << 30 bytes is 100 GiB.
  std::uint64_t free_bytes = 100ull << 30;
  std::optional<std::errc> disk_error;  // the free-space reading fails so
  bool real_disk_reading = false;       // the system reads the save folder
  std::uint64_t sound_returns = 0;
  bool recycle_ok = true;
  std::vector<fs::path> recycled;
  int flushes = 0;
  int snapshots = 0;
  std::optional<std::string> default_mic = std::string("alsa_input.default");
  std::vector<fs::path> freeing_asked;
  std::function<bool(const fs::path&)> on_free_orphan;
};

// What a fake output was asked and how it answers.
struct OutputScript {
  fs::path file;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uintmax_t file_bytes = 4096;  // written to "rec.mp4" when started
  bool no_file = false;              // "rec.mp4" is never made
  std::optional<bool> first_frame = true;  // none: the wait for it fails
  // Counts calls to wait_first_frame, including ones that fail.
  int first_frame_waits = 0;
  // Counts pause requests only; resuming does not add to it.
  int pauses = 0;
  // How a stuck output ends: its helper with the file, or unwritten.
  StuckEnding stuck_ending = StuckEnding::HelperEnded;
  bool active = true;
  bool paused = false;
  bool refuse_pause = false;   // set_paused succeeds but the state stays
  std::optional<std::string> pause_error;
  std::optional<std::string> stop_error;
  bool still_active_after_stop = false;
  bool reconnecting = false;
  bool active_query_fails = false;
  std::optional<std::string> unexpected;
  std::optional<std::string> throw_on_stop;  // once
  std::optional<std::string> force_stop_error;
  // The muxer helper hangs: neither stop changes the output until it is ended.
  bool helper_stuck = false;
  std::optional<std::string> end_helper_error;
  // A stop had to end the helper (set by the test, or by ending a stuck one).
  std::optional<HelperCut> helper_cut;
  int stops = 0;
  int force_stops = 0;
  int helpers_ended = 0;
  bool released = false;  // the output, and with it the work folder's lock, is gone
  FolderPlace folder_place;  // what the lock's descriptor says of the work folder
};

class FakeOutput final : public RecordingOutput {
 public:
  // The script is shared with FakeCapture::outputs, so a test can change how a running output
  // behaves and read what was asked of it. Destroying the output marks the script `released`.
  explicit FakeOutput(std::shared_ptr<OutputScript> script) : script_(std::move(script)) {}
  ~FakeOutput() override { script_->released = true; }
  // An unset `first_frame` becomes an error; otherwise its value is the answer.
  common::Result<bool> wait_first_frame() override {
    ++script_->first_frame_waits;
    if (!script_->first_frame) return common::error("the frame count cannot be read");
    return *script_->first_frame;
  }
  // A pause is counted before any error check. `pause_error` leaves the state as it was, and
  // `refuse_pause` reports success without changing it.
  common::Status set_paused(bool paused) override {
    if (paused) ++script_->pauses;
    if (script_->pause_error) return common::error(*script_->pause_error);
    if (!script_->refuse_pause) script_->paused = paused;
    return {};
  }
  common::Result<bool> paused() override { return script_->paused; }
  common::Status stop() override {
    ++script_->stops;
    // std::exchange clears `throw_on_stop`, so only the first stop throws; the stop counter still
    // counts it.
    if (auto text = std::exchange(script_->throw_on_stop, std::nullopt)) throw std::runtime_error(*text);
    // A stuck helper fails with a timeout and leaves `active` untouched.
    if (script_->helper_stuck) return common::error("Timed out after 30000 ms waiting for OBS operation 'stop'.");
    if (!script_->still_active_after_stop) script_->active = false;
    // A stop error is reported after the output has already been marked inactive, unless
    // `still_active_after_stop` is set.
    if (script_->stop_error) return common::error(*script_->stop_error);
    return {};
  }
  common::Status force_stop() override {
    ++script_->force_stops;
    if (script_->helper_stuck) return common::error("Timed out after 30000 ms waiting for OBS operation 'force-stop'.");
    if (script_->force_stop_error) return common::error(*script_->force_stop_error);
    script_->active = false;
    script_->reconnecting = false;
    return {};
  }
  // On success the helper is no longer stuck and the output inactive. `helper_cut` becomes
  // OutOfTime only for a HelperEnded ending, and only when the test has not set a cut itself.
  common::Result<StuckEnding> end_stuck_output() override {
    ++script_->helpers_ended;
    if (script_->end_helper_error) return common::error(*script_->end_helper_error);
    script_->helper_stuck = false;
    script_->active = false;
    if (script_->stuck_ending == StuckEnding::HelperEnded && !script_->helper_cut) {
      script_->helper_cut = HelperCut::OutOfTime;
    }
    return script_->stuck_ending;
  }
  common::Result<bool> active() override {
    if (script_->active_query_fails) return common::error("query failed");
    return script_->active;
  }
  common::Result<bool> reconnecting() override { return script_->reconnecting; }
  std::optional<std::string> unexpected_stop() override { return script_->unexpected; }
  std::optional<HelperCut> helper_cut() override { return script_->helper_cut; }
  FolderPlace work_folder_place() override { return script_->folder_place; }

 private:
  std::shared_ptr<OutputScript> script_;
};

class FakeCapture final : public CaptureEngine {
 public:
  // Starts at 1920×1080 and changes only through a successful reset_video.
  std::pair<std::uint32_t, std::uint32_t> canvas_size() override { return canvas; }
  common::Status reset_video(std::uint32_t width, std::uint32_t height) override {
    calls.push_back("reset_video");
    if (reset_error) return common::error(*reset_error);
    canvas = {width, height};
    return {};
  }
  std::optional<CaptureTarget> capture_target() override { return target; }
  common::Status retarget_capture(const CaptureTarget& next) override {
    calls.push_back("retarget");
    if (retarget_error) return common::error(*retarget_error);
    target = next;
    return {};
  }
  void remove_capture_items() override {
    calls.push_back("remove_capture");
    target.reset();
  }
  // Queued answers are used first, one per call; `frame` answers once the queue is empty.
  bool probe_frame() override {
    if (!frames.empty()) {
      bool frame = frames.front();
      frames.pop_front();
      return frame;
    }
    return frame;
  }
  common::Status follow_monitor_index() override {
    calls.push_back("follow_monitor");
    if (follow_error) return common::error(*follow_error);
    return {};
  }
  // On success the target becomes a DesktopMonitor built from the monitor actually found in
  // `monitors`, not from the identity passed in.
  common::Result<MonitorIdentity> add_desktop_screen_source(const MonitorIdentity& monitor) override {
    calls.push_back("add_desktop");
    if (desktop_error) return common::error(*desktop_error);
    auto found = find_original_game_monitor(monitor);
    if (!found.ok()) return found;
    target = capture::DesktopMonitor{found->device_name, found->device_id, found->handle};
    return found;
  }
  common::Status reuse_desktop_source(const CaptureTarget& next, WindowHandle) override {
    calls.push_back("reuse_desktop");
    if (reuse_error) return common::error(*reuse_error);
    target = next;
    return {};
  }
  // Ids come from the same counter as add_microphone, so with the default `next_id` of 100 the
  // first id is 101.
  common::Result<CandidateItem> prewarm_candidate(const CaptureTarget&) override {
    calls.push_back("prewarm");
    if (prewarm_error) return common::error(*prewarm_error);
    return CandidateItem{++next_id};
  }
  // Candidate probes are not logged in `calls`.
  bool probe_candidate(const CandidateItem&) override { return candidate_frame; }
  common::Status promote_candidate(const CandidateItem&, const CaptureTarget& next) override {
    calls.push_back("promote");
    if (promote_error) return common::error(*promote_error);
    target = next;
    return {};
  }
  void remove_candidate_items(const CandidateItem&) override { calls.push_back("remove_candidate"); }
  std::optional<std::string> unresponsive() override { return unresponsive_text; }
  common::Result<MonitorIdentity> find_game_monitor(MonitorHandle handle) override {
    for (const auto& monitor : monitors) {
      if (monitor.handle == handle) return monitor;
    }
    return common::error("找不到游戏所在的显示器");
  }
  common::Result<MonitorIdentity> find_original_game_monitor(const MonitorIdentity& identity) override {
    // An identity with no device id, or an empty one, fails before the scan. Matching is by device
    // id alone, so a monitor whose handle changed is still found.
    if (!identity.device_id || identity.device_id->empty()) return common::error("找不到原游戏所在的显示器");
    for (const auto& monitor : monitors) {
      if (monitor.device_id == identity.device_id) return monitor;
    }
    return common::error("找不到原游戏所在的显示器");
  }
  common::Result<std::uint64_t> add_microphone(const std::string& device_id) override {
    calls.push_back("add_mic " + device_id);
    if (mic_error) return common::error(*mic_error);
    return ++next_id;
  }
  common::Status set_microphone_muted(std::uint64_t, bool muted) override {
    calls.push_back(muted ? "mute" : "unmute");
    if (mute_error) return common::error(*mute_error);
    return {};
  }
  void remove_microphone(std::uint64_t) override { calls.push_back("remove_mic"); }
  common::Status renew_sound_sources() override {
    calls.push_back("renew_sound");
    if (renew_error) return common::error(*renew_error);
    return {};
  }
  // The hook runs before `output_error` is checked. The script is copied from `next_output`, so
  // later edits to that template affect only outputs started afterwards. Unless `no_file` is set,
  // the file is filled with `file_bytes` 'x' characters; for example, session 7 of Apex is named
  // "rec-7-Apex".
  common::Result<std::unique_ptr<RecordingOutput>> start_output(std::uint64_t session_id, const std::string& game,
                                                                const fs::path& file, std::uint32_t width,
                                                                std::uint32_t height) override {
    calls.push_back("start_output");
    if (on_start_output) on_start_output(file);
    if (output_error) return common::error(*output_error);
    auto script = std::make_shared<OutputScript>(next_output);
    script->file = file;
    script->name = "rec-" + std::to_string(session_id) + "-" + game;
    script->width = width;
    script->height = height;
    if (!script->no_file) std::ofstream(file, std::ios::binary) << std::string(script->file_bytes, 'x');
    outputs.push_back(script);
    return std::unique_ptr<RecordingOutput>(std::make_unique<FakeOutput>(script));
  }

  // Returns the script of the most recently started output; precondition: at least one output was
  // started.
  OutputScript& output() { return *outputs.back(); }
  // Counts exact matches, so a microphone call must be given in full, e.g. "add_mic " plus the
  // device id.
  int count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call ? 1 : 0;
    return n;
  }

  std::pair<std::uint32_t, std::uint32_t> canvas{1920, 1080};
  std::optional<CaptureTarget> target;
  std::vector<std::string> calls;
  std::vector<MonitorIdentity> monitors;
  bool frame = true;
  std::deque<bool> frames;  // answers before `frame`
  bool candidate_frame = false;
  std::optional<std::string> reset_error, retarget_error, desktop_error, reuse_error, prewarm_error, promote_error,
      mic_error, mute_error, output_error, follow_error, renew_error;
  std::optional<std::string> unresponsive_text;
  std::function<void(const fs::path& file)> on_start_output;  // before the output starts or fails
  OutputScript next_output;
  std::vector<std::shared_ptr<OutputScript>> outputs;
  std::uint64_t next_id = 100;
};

// Verdicts on recorded files by path; `verdict` for any other file.
class FakeMediaCheck final : public MediaCheck {
 public:
  // The file is recorded as checked even when the check then throws.
  MediaVerdict check(const fs::path& file) override {
    checked.push_back(file);
    if (throw_text) throw std::runtime_error(*throw_text);
    auto it = verdicts.find(file);
    return it != verdicts.end() ? it->second : verdict;
  }
  MediaVerdict verdict = MediaVerdict::Playable;
  std::map<fs::path, MediaVerdict> verdicts;
  std::optional<std::string> throw_text;
  std::vector<fs::path> checked;
};

class FakeShell final : public Shell {
 public:
  void publish_status(const RecordingStatus& status) override {
    statuses.push_back(status);
    if (on_publish) on_publish(status);
  }
  // A new choice replaces any stored one.
  void store_pending_choice(PendingChoice choice) override { pending_choice = std::move(choice); }
  // Clears the stored choice only if it belongs to that session.
  void clear_pending_choice_of(std::uint64_t session_id) override {
    if (pending_choice && pending_choice->session_id == session_id) pending_choice.reset();
  }
  void show_notification(const std::string& text) override { notifications.push_back(text); }
  void show_save_window() override { ++save_window_shown; }
  void bump_popup_generation() override { ++popup_generation; }
  // The count and `on_hide` run before the post result is applied, so the hook fires even when
  // posting fails. Scripted answers in `hide_answers` are used before `hide_default`, and one is
  // consumed even when the answer is held back.
  bool request_hide_save_popup(common::Sender<bool> answer) override {
    ++hide_requests;
    if (on_hide) on_hide();
    if (!hide_post_ok) return false;
    std::optional<bool> reply = hide_answers.empty() ? hide_default : hide_answers.front();
    if (!hide_answers.empty()) hide_answers.pop_front();
    if (hold_hide_answer) {
      // The UI thread has not answered yet; the test may answer later.
      held_hide_answers.push_back(std::move(answer));
      return true;
    }
    // No reply: the sender is dropped unanswered.
    if (reply) (void)answer.send(*reply);
    return true;
  }
  void post_save_popup_refresh(bool pending_files_left) override { refreshes.push_back(pending_files_left); }
  bool mic_muted() override { return muted; }
  config::Config config_snapshot() override { return config; }
  // The change is applied to a copy. It is kept, and counted as a write, only when the callback
  // returns true, so a callback returning false leaves `config` unchanged even if it edited the
  // copy.
  void update_config(const std::function<bool(config::Config&)>& change) override {
    config::Config copy = config;
    if (change(copy)) {
      config = copy;
      ++config_writes;
    }
  }

  std::vector<RecordingStatus> statuses;
  std::optional<PendingChoice> pending_choice;
  std::vector<std::string> notifications;
  int save_window_shown = 0;
  int popup_generation = 0;
  int hide_requests = 0;
  bool hide_post_ok = true;
  std::deque<std::optional<bool>> hide_answers;
  std::optional<bool> hide_default = true;
  std::function<void()> on_hide;
  bool hold_hide_answer = false;
  std::vector<common::Sender<bool>> held_hide_answers;
  std::function<void(const RecordingStatus&)> on_publish;  // runs while the loop waits for the window
  std::vector<bool> refreshes;
  bool muted = false;
  config::Config config;
  int config_writes = 0;
};

using test_support::LogCapture;

// A reply channel kept by the test.
struct ReplyProbe {
  // Creates a one-shot channel; the sender goes to the recorder and the receiver stays with the
  // test.
  ReplyProbe() {
    auto [tx, rx] = common::make_oneshot<ChoiceReply>();
    sender = std::move(tx);
    receiver = std::move(rx);
  }
  // The one answer, if any came.
  std::optional<ChoiceReply> answer() {
    ChoiceReply reply;
    // Reads only an answer already sent and never waits.
    if (receiver.try_recv(reply) == common::RecvStatus::Value) return reply;
    return std::nullopt;
  }
  ReplySender sender;
  common::Receiver<ChoiceReply> receiver;
};

}  // namespace recorder::engine::testing
