/*
 * Runs the recorder's loop: each pass waits on the inbox until the next tick and drains every
 * waiting message. With no session it watches processes for an enabled game to record; with one it
 * acts on tray, disk, choice and stop events and then drives the session's phase on ticks. Every
 * ending goes through end_recording, which records the ending game, fills ignored_games_ so that
 * game is not restarted at once, detaches the session and hands it to finish_recording. Exceptions
 * from a pass become an auto-save ending in recover_from_exception. Once the capture engine
 * reports a time-out, halted_ is set and every later choice is answered stale.
 */
#include "recorder/engine/recorder.h"

#include <exception>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/path_text.h"
#include "common/log/log.h"
#include "recorder/engine/log_target.h"

namespace recorder::engine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Builds the process list for the start log, e.g. two entries give [(12, "a.exe"), (40, "b.exe")]
// and an empty vector gives [].
std::string process_list_text(const std::vector<ProcessEntry>& processes) {
  std::string text = "[";
  for (std::size_t i = 0; i < processes.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("({}, \"{}\")", processes[i].pid, processes[i].exe);
  }
  return text + "]";
}

}  // namespace

// Both deadlines start one second out, so the first tick comes after a full second. Reading the
// sound server count here means follow_sound_server reacts only to returns after construction.
Recorder::Recorder(Ports ports) : ports_(ports), files_(ports.shell, ports.platform, ports.media_check) {
  const Instant now = ports_.clock.now();
  tick_due_ = now + 1s;
  snapshot_due_ = now + 1s;
  sound_server_returns_ = ports_.platform.sound_server_returns();
}

// Ends only when a pass reports the inbox disconnected; run_one_pass catches every exception from
// a pass.
void Recorder::run() {
  while (run_one_pass()) {
  }
}

// go_on stays true when pass throws, so a fault never ends the loop; the unresponsive check then
// still runs after that pass.
bool Recorder::run_one_pass() {
  bool go_on = true;
  try {
    go_on = pass();
  } catch (const std::exception& error) {
    recover_from_exception(error.what());
  } catch (...) {
    recover_from_exception("unknown error");
  }
  if (go_on) check_unresponsive();
  return go_on;
}

// Halting is one-way: after halted_ is set this returns at once, and pass only answers choices as
// stale.
bool Recorder::check_unresponsive() {
  if (halted_) return true;
  const auto timed_out = ports_.capture.unresponsive();
  if (!timed_out) return false;
  halted_ = true;
  if (session_) {
    common::log_error(kTarget, fmt::format("录制内核无响应，录制 {} 的文件留待下次启动保存：{}", session_->first_game,
                                              common::path_to_utf8(session_->session_dir)));
    // Every choice is answered "stale" from now on, so the save window stops
    // asking; files already pending stay on offer.
    const bool asking = std::holds_alternative<PhaseWaitingChoice>(session_->phase);
    // The session is dropped without being finished, so its work folder and marker are left for
    // the next start to save.
    ports_.shell.clear_pending_choice_of(session_->session_id);
    session_.reset();
    // Posted only when a choice was on screen, so the save window drops the question it can no
    // longer get answered.
    if (asking) ports_.shell.post_save_popup_refresh(files_.pending_files_left());
  }
  ports_.shell.publish_status(RecordingStatus::idle());
  log_and_notify(fmt::format("录制内核无响应：{}", *timed_out));
  return true;
}

// Moves the session out before finishing it, so session_ is empty even if finish_recording throws;
// ending_ keeps the game's name for the ignore fill below.
void Recorder::recover_from_exception(const std::string& what) {
  common::log_error(kTarget, fmt::format("录制线程出错：{}", what));
  if (session_) {
    RecordingSession session = std::move(*session_);
    session_.reset();
    ending_ = EndingGame{session.game.name, session.continue_after_exit};
    try {
      // finish_recording takes the capture down even when it throws; the
      // marker then stays and the next start saves the file.
      (void)finish_recording(std::move(session), FinishChoice::auto_save(), "录制线程出错");
    } catch (...) {
    }
  }
  // Like every ending: the game is left alone until it exits, so a fault that
  // repeats does not start a new file on every tick.
  if (ending_) {
    // Reading settings or matching names may throw too; then at least the ended game itself is
    // ignored.
    try {
      const config::Config settings = ports_.shell.config_snapshot();
      matching_game_names(ignored_games_, ending_->continue_after_exit, ending_->name, settings.games, nullptr,
                          last_processes_);
    } catch (...) {
      ignored_games_.insert(ending_->name);
    }
    ending_.reset();
  }
  // Cleared so the "also running" notices can be shown again in the next session.
  notified_games_.clear();
  // Publishing and notifying are guarded as well, so recovery itself never throws out of
  // run_one_pass.
  try {
    ports_.shell.publish_status(RecordingStatus::idle());
    log_and_notify(fmt::format("录制线程出错：{}", what));
  } catch (...) {
  }
  // The next tick is a full second away, so a fault that repeats runs at most about once a second.
  tick_due_ = ports_.clock.now() + 1s;
}

// Ticks every 1s without a session; every 50ms while preparing the desktop or while a relay
// candidate is being probed; every 250ms in the desktop phase while unhealthy_since is set. A
// candidate takes precedence over unhealthy.
Duration Recorder::tick_interval() const {
  if (!session_) return 1s;
  if (std::holds_alternative<PhasePreparingDesktop>(session_->phase)) return 50ms;
  if (const auto* desktop = std::get_if<PhaseDesktop>(&session_->phase)) {
    if (session_->candidate) return 50ms;
    if (desktop->unhealthy_since) return 250ms;
  }
  return 1s;
}

// Takes messages without waiting until try_take returns anything but Value; a disconnect seen here
// shows up again at the next wait_until.
void Recorder::drain(std::vector<RecorderMsg>& messages) {
  RecorderMsg message;
  while (ports_.inbox.try_take(message) == common::RecvStatus::Value) messages.push_back(std::move(message));
}

// Only Choice messages get an answer; all others are dropped. A reply that cannot be sent is
// ignored.
void Recorder::answer_stale_choices(std::vector<RecorderMsg>& messages) {
  for (auto& message : messages) {
    if (auto* choice = std::get_if<Choice>(&message)) {
      (void)send_reply(choice->reply, ChoiceReply::of(ChoiceOutcome::Stale));
    }
  }
}

// Needs a live session_. Returns nothing only when the reading succeeds and is at least
// kKeepFreeBytes; a reading one byte below gives the low-disk stop.
std::optional<Recorder::DiskStop> Recorder::disk_stop() {
  const auto reading = ports_.platform.disk_free_bytes(session_->session_dir);
  if (reading.ok() && reading.value() >= kKeepFreeBytes) return std::nullopt;
  // A reading that failed counts as no space, but the disk is not what failed:
  // a folder renamed or deleted, a dead mount, a failing disk.
  if (!reading.ok()) return DiskStop{"保存目录不可用", fmt::format("保存目录不可用，已停止录制：{}", reading.error())};
  return DiskStop{"低磁盘", "硬盘空间不足 1GB，已停止录制并保存已录部分"};
}

// Any change in the count, not just a step of one, triggers a single renewal. The count is stored
// even without a session, so returns seen while idle are never renewed later.
void Recorder::follow_sound_server() {
  const std::uint64_t returns = ports_.platform.sound_server_returns();
  if (returns == sound_server_returns_) return;
  sound_server_returns_ = returns;
  // Without a recording no sound source is left to renew: the next one is
  // made on the server as it is then.
  if (!session_) return;
  auto renewed = ports_.capture.renew_sound_sources();
  if (renewed.ok()) {
    common::log_info(kTarget, "声音服务已恢复，已重建录音源");
  } else {
    log_and_notify(fmt::format("声音服务恢复后未能重建录音源，本次录像此后没有声音：{}", renewed.error()));
  }
}

// Touches the microphone only when the shell's mute differs from the last one applied; a failed
// set leaves mute_applied unchanged, so the next pass tries again.
void Recorder::apply_mic_mute() {
  auto& session = *session_;
  if (!session.mic) return;
  const bool muted = ports_.shell.mic_muted();
  if (muted == session.mute_applied) return;
  if (ports_.capture.set_microphone_muted(*session.mic, muted).ok()) session.mute_applied = muted;
}

// A message wakes the wait early, but tick is true only once the deadline itself has passed.
bool Recorder::pass() {
  std::vector<RecorderMsg> messages;
  RecorderMsg first;
  switch (ports_.inbox.wait_until(tick_due_, first)) {
    // The session is dropped without being finished; its marker stays.
    case common::RecvStatus::Disconnected:
      // Left for the recovery at the next start.
      session_.reset();
      return false;
    case common::RecvStatus::Value: messages.push_back(std::move(first)); break;
    case common::RecvStatus::Timeout: break;
  }
  drain(messages);

  const Instant now = ports_.clock.now();
  // The next deadline is counted from now, not from the old deadline, so a late pass does not
  // cause catch-up ticks.
  const bool tick = now >= tick_due_;
  if (tick) tick_due_ = now + tick_interval();
  if (halted_) {
    answer_stale_choices(messages);
    return true;
  }
  // Read once per pass and handed down, so every step of one pass sees the same settings.
  const config::Config settings = ports_.shell.config_snapshot();
  follow_sound_server();

  if (!session_) {
    // No session is left to answer for, so every choice is stale.
    answer_stale_choices(messages);
    if (tick) idle_watch(settings);
    return true;
  }

  // Mute and disk are checked on every pass, including passes woken only by a message.
  apply_mic_mute();
  const std::optional<DiskStop> disk = disk_stop();
  const auto* waiting = std::get_if<PhaseWaitingChoice>(&session_->phase);
  // One action is chosen from all drained messages, the disk verdict and the waiting choice's id
  // (0 when no choice is waiting).
  RecorderAction action = decide_recorder_action(std::move(messages), disk.has_value(), session_->session_id,
                                                 waiting != nullptr, waiting ? waiting->choice_id : 0);
  switch (action.kind) {
    case RecorderAction::Kind::TraySave:
      (void)end_recording(settings, {FinishChoice::auto_save(), "托盘保存"});
      return true;
    case RecorderAction::Kind::TraySkip: {
      // Read before end_recording ends the session; the refresh lets the save window drop the
      // choice the tray just skipped.
      const bool was_waiting = waiting != nullptr;
      (void)end_recording(settings, {FinishChoice::skip(), "托盘跳过"});
      if (was_waiting) ports_.shell.post_save_popup_refresh(files_.pending_files_left());
      return true;
    }
    case RecorderAction::Kind::LowDisk:
      (void)end_recording(settings, {FinishChoice::auto_save(), disk->reason, disk->notice});
      return true;
    case RecorderAction::Kind::Choice:
      handle_choice(settings, std::move(action.reply), std::move(action.decision));
      return true;
    case RecorderAction::Kind::Nothing: break;
  }

  // An output that stopped by itself (encoder or disk error) writes nothing
  // more: save what it wrote.
  if (auto stopped = session_->output->unexpected_stop()) {
    (void)end_recording(settings, {FinishChoice::auto_save(), "输出意外停止", fmt::format("录制意外停止：{}", *stopped)});
    return true;
  }

  // Everything below is phase work that runs only on ticks; the checks above run on every pass.
  if (!tick) return true;
  if (std::holds_alternative<PhasePreparingDesktop>(session_->phase)) {
    preparation_step(settings, now);
    return true;
  }
  // In the waiting-choice phase neither branch runs, but the snapshot still updates
  // last_processes_ and ignored_games_.
  const Snapshot snapshot = take_phase_snapshot(settings, now);
  if (std::holds_alternative<PhaseRecording>(session_->phase)) {
    recording_tick(settings, snapshot);
  } else if (std::holds_alternative<PhaseDesktop>(session_->phase)) {
    desktop_step(settings, now, snapshot);
  }
  return true;
}

// Snapshots at most once a second, except during a desktop phase with a candidate, where every
// tick takes one. A skipped or failed snapshot is not Taken, so recording_tick does nothing with
// it; a failure also leaves last_processes_ as it was.
Recorder::Snapshot Recorder::take_phase_snapshot(const config::Config& settings, Instant now) {
  Snapshot snapshot;
  const bool every_tick = std::holds_alternative<PhaseDesktop>(session_->phase) && session_->candidate.has_value();
  const bool due = now >= snapshot_due_;
  if (due) snapshot_due_ = now + 1s;
  if (!due && !every_tick) return snapshot;
  auto result = ports_.platform.snapshot_processes();
  if (!result.ok()) {
    common::log_warn(kTarget, fmt::format("枚举进程失败，暂保持当前录制状态：{}", result.error()));
    snapshot.state = Snapshot::State::Failed;
    return snapshot;
  }
  snapshot.state = Snapshot::State::Taken;
  snapshot.processes = std::move(result.value());
  last_processes_ = snapshot.processes;
  // ignored_games_ is passed through retain_running_games with the fresh list on every successful
  // snapshot.
  retain_running_games(ignored_games_, settings.games, snapshot.processes);
  return snapshot;
}

// Runs on idle ticks only; a failed snapshot skips the whole tick.
void Recorder::idle_watch(const config::Config& settings) {
  auto snapshot = ports_.platform.snapshot_processes();
  if (!snapshot.ok()) {
    common::log_warn(kTarget, fmt::format("空闲轮询枚举进程失败：{}", snapshot.error()));
    return;
  }
  last_processes_ = snapshot.value();
  retain_running_games(ignored_games_, settings.games, last_processes_);

  // Only the first running game counts, even while it has no window yet.
  const config::Game* chosen = nullptr;
  std::vector<ProcessEntry> game_processes;
  for (const auto& game : settings.games) {
    // Disabled and ignored games are skipped, so the order of settings.games decides which running
    // game is chosen.
    if (!game.enabled || ignored_games_.count(game.name) > 0) continue;
    game_processes = game_processes_of(last_processes_, game);
    if (!game_processes.empty()) {
      chosen = &game;
      break;
    }
  }
  if (chosen == nullptr) return;
  // A game's own scope overrides the global one.
  const config::Scope scope = chosen->scope.value_or(settings.scope);

  const auto window = choose_game_window(*chosen, game_processes, ports_.platform.list_top_windows());
  // With no window yet nothing starts and the game is not ignored; a later tick tries again.
  if (!window) return;
  CaptureTarget target = capture::GameWindow{window->hwnd};
  if (scope == config::Scope::Monitor) {
    const auto monitor = ports_.platform.monitor_of_window(window->hwnd);
    if (!monitor) return;
    target = capture::GameMonitor{monitor->handle, window->hwnd};
  }
  // Looked up for both scopes, since start_recording takes the monitor's size for the video;
  // without it nothing starts this tick.
  const auto monitor = ports_.platform.monitor_of_window(window->hwnd);
  if (!monitor) return;

  // Creation errors are ignored here; a folder that cannot be used shows up as a failed disk
  // reading below.
  std::error_code ignored;
  fs::create_directories(settings.out_dir, ignored);
  const auto reading = ports_.platform.disk_free_bytes(settings.out_dir);
  if (!reading.ok() || reading.value() < kStartFreeBytes) {
    log_and_notify(reading.ok() ? fmt::format("硬盘剩余空间不足 5GB，本次不录制 {}", chosen->name)
                                : fmt::format("保存目录不可用，本次不录制 {}：{}", chosen->name, reading.error()));
    // Ignored so the same refusal is not notified again on every tick.
    ignored_games_.insert(chosen->name);
    return;
  }
  start_recording(settings, *chosen, game_processes, target, *monitor);
}

void Recorder::start_recording(const config::Config& settings, const config::Game& game,
                               const std::vector<ProcessEntry>& game_processes, const CaptureTarget& target,
                               const MonitorInfo& monitor) {
  const bool monitor_scope = std::holds_alternative<capture::GameMonitor>(target);
  const bool muted = ports_.shell.mic_muted();
  // Wall time floored to whole seconds, used for the folder and the default name.
  const std::int64_t started_at_s =
      std::chrono::floor<std::chrono::seconds>(ports_.clock.wall_now().time_since_epoch()).count();
  // The id is used up even if the start fails, so session ids never repeat.
  const std::uint64_t session_id = next_session_id_++;
  auto prepared = prepare_work_folder(settings.out_dir / kWorkRootName, started_at_s, game.name,
                                      settings.name_template);
  if (!prepared.ok()) {
    // Nothing was built yet, and nothing of ours is there to remove.
    log_and_notify(fmt::format("开始录制 {} 失败：无法创建工作文件夹：{}", game.name, prepared.error()));
    ignored_games_.insert(game.name);
    return;
  }
  const fs::path session_dir = prepared.value();

  std::optional<std::uint64_t> mic;
  bool mute_applied = false;
  // The steps run in order: reset the video only when the canvas size differs, retarget, add the
  // microphone, start the output. mic is written through the reference so the cleanup below can
  // remove a microphone added before a later step failed.
  auto attempt = [&]() -> common::Result<std::unique_ptr<RecordingOutput>> {
    const auto [width, height] = video_size(settings.resolution, monitor.width, monitor.height);
    if (ports_.capture.canvas_size() != std::pair{width, height}) {
      if (auto reset = ports_.capture.reset_video(width, height); !reset.ok()) return common::error(reset.error());
    }
    if (auto built = ports_.capture.retarget_capture(target); !built.ok()) return common::error(built.error());
    if (settings.mic_enabled) {
      // The configured device first, then the sound server's default, then the literal "default".
      const std::string device =
          settings.mic_device ? *settings.mic_device : ports_.platform.default_microphone().value_or("default");
      auto added = ports_.capture.add_microphone(device);
      if (!added.ok()) return common::error(added.error());
      mic = added.value();
      // A failed mute leaves mute_applied false, so apply_mic_mute tries again on the next pass.
      if (muted) mute_applied = ports_.capture.set_microphone_muted(*mic, true).ok();
    }
    return ports_.capture.start_output(session_id, game.name, session_dir / "rec.mp4", width, height);
  };
  auto output = attempt();
  if (!output.ok()) {
    // Everything attempt may have built is taken down, and the game is ignored so the start is not
    // retried on every tick.
    ports_.capture.remove_capture_items();
    if (mic) ports_.capture.remove_microphone(*mic);
    log_and_notify(fmt::format("开始录制 {} 失败：{}", game.name, output.error()));
    ignored_games_.insert(game.name);
    // Only what we wrote: a link put into the folder meanwhile is left, and
    // so is whatever it leads to.
    (void)remove_work_folder(session_dir);
    return;
  }

  // The status and the recording marker come before the session is stored; the marker lets a later
  // start save the file if this run goes down.
  ports_.shell.publish_status(RecordingStatus::recording_game(game.name));
  files_.set_recording_marker(session_dir);
  common::log_info(kTarget, fmt::format("开始录制 {}（{}，进程 {}，跨游戏续录={}）", game.name,
                                           scope_log_name(monitor_scope),
                                           process_list_text(game_processes),
                                           settings.continue_after_exit ? "true" : "false"));
  ports_.shell.show_notification(fmt::format("开始录制 {}", game.name));

  // The session keeps the settings as they were at the start; later passes still read the live
  // settings for other decisions.
  RecordingSession session;
  session.session_id = session_id;
  session.first_game = game.name;
  session.game = game;
  session.games_at_start = settings.games;
  session.scope_at_start = settings.scope;
  session.monitor_scope = monitor_scope;
  session.continue_after_exit = settings.continue_after_exit;
  session.session_dir = session_dir;
  session.name_template = settings.name_template;
  session.started_at_s = started_at_s;
  session.monitor = capture::identity_of(monitor);
  session.mic = mic;
  session.mute_applied = mute_applied;
  session.output = std::move(output.value());
  session_ = std::move(session);
}

void Recorder::recording_tick(const config::Config& settings, const Snapshot& snapshot) {
  if (snapshot.state != Snapshot::State::Taken) return;
  auto& session = *session_;
  const auto game_processes = game_processes_of(snapshot.processes, session.game);
  // The session's game has no process left in this snapshot.
  if (game_processes.empty()) {
    game_exited(settings, snapshot);
    return;
  }

  // Each other running game is announced once while it runs; it is erased from notified_games_
  // when it is gone, so a restart of it is announced again.
  for (const auto& other : settings.games) {
    if (!other.enabled || other.name == session.game.name || ignored_games_.count(other.name) > 0) continue;
    if (game_processes_of(snapshot.processes, other).empty()) {
      notified_games_.erase(other.name);
      continue;
    }
    // insert reports false when the game was already announced.
    if (!notified_games_.insert(other.name).second) continue;
    common::log_info(kTarget, fmt::format("{} 也开着，继续录 {}", other.name, session.game.name));
    // With continuing after exit the tray's stop leaves every running game
    // alone, so the advice to switch through it would be wrong.
    ports_.shell.show_notification(
        session.continue_after_exit
            ? fmt::format("{} 也开着，正在录 {}", other.name, session.game.name)
            : fmt::format("{} 也开着，正在录 {}。想改录 {}：托盘 → 结束录制并保存", other.name, session.game.name,
                          other.name));
  }

  const auto window = choose_game_window(session.game, game_processes, ports_.platform.list_top_windows());
  // Without a window the current capture is kept.
  if (!window) return;
  CaptureTarget target = capture::GameWindow{window->hwnd};
  if (session.monitor_scope) {
    const auto monitor = ports_.platform.monitor_of_window(window->hwnd);
    if (!monitor) return;
    target = capture::GameMonitor{monitor->handle, window->hwnd};
  }
  // The monitor identity is refreshed in both scopes, for the pending choice's monitor name.
  if (const auto monitor = ports_.platform.monitor_of_window(window->hwnd)) {
    session.monitor = capture::identity_of(*monitor);
  }
  const auto current = ports_.capture.capture_target();
  // The capture is retargeted only when the target changed; a failure is only logged, and the next
  // tick compares and tries again.
  if (current && *current == target) return;
  if (auto retargeted = ports_.capture.retarget_capture(target); !retargeted.ok()) {
    common::log_warn(kTarget, fmt::format("切换捕获目标失败：{}", retargeted.error()));
  }
}

void Recorder::game_exited(const config::Config& settings, const Snapshot& snapshot) {
  auto& session = *session_;
  // Without continuing, the recording ends at once; fill_ignored is off, so no game names are
  // added to ignored_games_, and the tick deadline is left as it is.
  if (!session.continue_after_exit) {
    Ending ending{FinishChoice::auto_save(), "游戏退出"};
    ending.fill_ignored = false;
    ending.renew_tick = false;
    (void)end_recording(settings, std::move(ending));
    return;
  }

  std::string pause_error;
  // The output is never paused before its first video frame (it would drop
  // every later one). A game gone before that frame left nothing to continue
  // from: its recording ends as if it were not continued.
  if (auto written = session.output->wait_first_frame(); !written.ok()) {
    pause_error = written.error();
  } else if (!written.value()) {
    common::log_warn(kTarget, fmt::format("{} 在录到第一帧画面前退出，不暂停，结束录制", session.game.name));
    Ending ending{FinishChoice::auto_save(), "游戏退出"};
    // This tick's snapshot is reused for the ignore fill instead of taking a fresh one.
    ending.take_snapshot = false;
    ending.snapshot = snapshot.list();
    ending.renew_tick = false;
    (void)end_recording(settings, std::move(ending));
    return;
  } else if (auto paused = session.output->set_paused(true); !paused.ok()) {
    pause_error = paused.error();
  } else if (auto state = session.output->paused(); !state.ok()) {
    pause_error = state.error();
  } else if (!state.value()) {
    pause_error = "输出未进入暂停状态";
  }
  if (!pause_error.empty()) {
    Ending ending{FinishChoice::auto_save(), "暂停失败",
                  fmt::format("暂停录制失败，已按默认名保存已录内容：{}", pause_error)};
    ending.take_snapshot = false;
    ending.snapshot = snapshot.list();
    ending.renew_tick = false;
    (void)end_recording(settings, std::move(ending));
    return;
  }

  // The counter moves on only after the choice is set up, so a failed pause uses up no choice id.
  const std::uint64_t choice_id = next_choice_id_;
  const std::string exited = session.game.name;
  PendingChoice choice;
  choice.session_id = session.session_id;
  choice.choice_id = choice_id;
  choice.first_game = session.first_game;
  choice.last_game = exited;
  choice.default_name = render_recording_name(session.name_template, session.first_game, session.started_at_s);
  choice.out_dir = session_out_dir(session.session_dir, settings.out_dir);
  if (session.monitor) choice.monitor_name = session.monitor->device_name;

  // The choice id stored in the phase is what decide_recorder_action matches incoming choices
  // against.
  session.phase = PhaseWaitingChoice{exited, session.monitor, choice_id};
  ports_.shell.store_pending_choice(std::move(choice));
  ports_.shell.publish_status(RecordingStatus::waiting_choice(exited));
  ports_.shell.show_save_window();
  common::log_info(kTarget, fmt::format("{} 已退出，已暂停音画并等待选择（session={}, choice={}）", exited,
                                           session.session_id, choice_id));
  ++next_choice_id_;
}

// Precondition: a live session_. ending_ is set for the duration of the finish, and the ignore
// fill runs before the session is moved out.
common::Status Recorder::end_recording(const config::Config& settings, Ending ending) {
  // The session stays in place until finish_recording owns it: a throw before
  // that reaches recover_from_exception, which still takes the capture down.
  const RecordingSession& session = *session_;
  // ended_game, when given, names the game instead of the session's current one.
  ending_ = EndingGame{ending.ended_game.value_or(session.game.name), session.continue_after_exit};
  if (ending.fill_ignored) {
    // Starts as an error so the pointer below becomes null when a fresh snapshot fails;
    // matching_game_names then gets null together with last_processes_.
    common::Result<std::vector<ProcessEntry>> fresh = common::error("");
    const std::vector<ProcessEntry>* list = ending.snapshot;
    if (ending.take_snapshot) {
      fresh = ports_.platform.snapshot_processes();
      list = fresh.ok() ? &fresh.value() : nullptr;
    }
    matching_game_names(ignored_games_, session.continue_after_exit, ending.ended_game.value_or(session.game.name),
                        settings.games, list, last_processes_);
  }
  if (ending.notification) log_and_notify(*ending.notification);
  // Only now is the session moved out of session_, just before finish_recording takes it over.
  RecordingSession finishing = std::move(*session_);
  session_.reset();
  auto result = finish_recording(std::move(finishing), std::move(ending.choice), ending.reason);
  // Cleared after the finish, as are the "also running" notices, so the next session starts
  // without them.
  ending_.reset();
  notified_games_.clear();
  // Pushes the next tick a full second away unless the ending asked to keep the current deadline.
  if (ending.renew_tick) tick_due_ = ports_.clock.now() + 1s;
  return result;
}

}  // namespace recorder::engine
