// After a game exited with continuing after exit: the save choice, preparing
// the desktop recording, and the desktop phase with its relay to the next game.
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/log/log.h"
#include "recorder/engine/log_target.h"
#include "recorder/engine/recorder.h"

namespace recorder::engine {

using namespace std::chrono_literals;

namespace {

// Time from choosing to continue until the desktop must show a frame; past it, preparation_step
// ends with a default save.
constexpr auto kDesktopFirstFrame = 5s;
// hide_save_window makes up to 20 requests, and each waits up to kHideAnswerWait, polled every
// kHideAnswerPoll.
constexpr int kHideAttempts = 20;
constexpr auto kHideAnswerWait = 3s;
constexpr auto kHideAnswerPoll = 10ms;
constexpr auto kStillVisiblePause = 25ms;
constexpr auto kAfterFlushPause = 40ms;
// How long desktop_step tolerates a missing monitor or missing frames before ending the recording.
constexpr auto kUnhealthyGrace = 6s;
constexpr auto kCandidateFirstFrame = 5s;
// After a failed candidate or relay step, the same target is not tried again before this time has
// passed.
constexpr auto kRelayCooldown = 3s;

// Only the game's name, the scope, the target and the window are compared; other game fields do
// not count.
bool same_candidate(const CandidateGame& a, const CandidateGame& b) {
  return a.game.name == b.game.name && a.monitor_scope == b.monitor_scope && a.target == b.target &&
         a.window == b.window;
}

}  // namespace

void Recorder::handle_choice(const config::Config& settings, std::optional<ReplySender> reply,
                             ChoiceDecision decision) {
  // Each ending answers through this reply: Ended on success, the error text otherwise.
  auto end_and_answer = [&](FinishChoice choice, const char* reason) {
    auto result = end_recording(settings, {std::move(choice), reason});
    answer_choice(reply, result.ok() ? ChoiceReply::of(ChoiceOutcome::Ended) : ChoiceReply::failed(result.error()));
  };
  switch (decision.kind) {
    case ChoiceDecision::Kind::Save: end_and_answer(FinishChoice::save_as(decision.name), "弹窗保存"); return;
    case ChoiceDecision::Kind::Discard: end_and_answer(FinishChoice::discard(), "弹窗不保存"); return;
    case ChoiceDecision::Kind::Closed: end_and_answer(FinishChoice::save_default(), "关闭弹窗默认保存"); return;
    // Only Continue goes on to the desktop path.
    case ChoiceDecision::Kind::Continue: break;
  }

  auto& session = *session_;
  const auto* waiting = std::get_if<PhaseWaitingChoice>(&session.phase);
  if (waiting == nullptr) {
    // A Continue that comes when no choice is awaited is answered Stale and changes nothing.
    answer_choice(reply, ChoiceReply::of(ChoiceOutcome::Stale));
    return;
  }
  // The game and monitor are copied out because `waiting` points into session.phase, which is
  // replaced below.
  const std::string exited = waiting->game;
  const std::optional<MonitorIdentity> monitor = waiting->monitor;
  if (!monitor) {
    // The ending answers the page through the kept reply.
    session.kept_reply = std::move(reply);
    (void)end_recording(settings, {FinishChoice::save_default(), "无授权显示器",
                                   "无法识别上一款游戏所在的显示器，已按默认名保存已录内容"});
    return;
  }
  // The desktop source is added first; a failure ends the recording with a default save.
  auto desktop = ports_.capture.add_desktop_screen_source(*monitor);
  if (!desktop.ok()) {
    session.kept_reply = std::move(reply);
    (void)end_recording(settings, {FinishChoice::save_default(), "桌面显示器不可用",
                                   fmt::format("原游戏所在显示器不可用，已按默认名保存已录内容：{}", desktop.error())});
    return;
  }
  apply_mic_mute();
  session.kept_reply = std::move(reply);
  const Instant now = ports_.clock.now();
  // The phase holds the desktop item, the exited game and a deadline 5s from now. Setting
  // tick_due_ to now makes the next tick run preparation without delay.
  session.phase = PhasePreparingDesktop{desktop.value(), exited, now + kDesktopFirstFrame};
  tick_due_ = now;
}

void Recorder::answer_choice(std::optional<ReplySender>& reply, const ChoiceReply& answer) {
  if (send_reply(reply, answer)) return;
  // resolve_choice gave up waiting and its page shows that error; the window
  // shows what is left instead (it hides when nothing is).
  ports_.shell.post_save_popup_refresh(files_.pending_files_left());
}

// Waits on the clock port, so the wait can be stepped in tests: none when the
// answer does not come within `limit` or its sender went away unanswered.
std::optional<bool> Recorder::wait_for_answer(common::Receiver<bool>& answer_rx, Duration limit) {
  // Example: with a 3s limit and a 10ms poll, there are roughly 300 tries before giving up. A
  // disconnected sender ends the wait at once.
  const Instant deadline = ports_.clock.now() + limit;
  for (;;) {
    bool answer = false;
    switch (answer_rx.try_recv(answer)) {
      case common::RecvStatus::Value: return answer;
      case common::RecvStatus::Disconnected: return std::nullopt;
      case common::RecvStatus::Timeout: break;
    }
    // The deadline is checked after each try, so an answer already waiting is taken even with a
    // zero limit.
    if (ports_.clock.now() >= deadline) return std::nullopt;
    ports_.clock.sleep_for(kHideAnswerPoll);
  }
}

bool Recorder::hide_save_window() {
  // A reveal thread of an earlier opening must not show the window again.
  ports_.shell.bump_popup_generation();
  // Each attempt uses a fresh oneshot. A failed request or a missing answer returns false at once;
  // only an answer of false (still visible) leads to another attempt after kStillVisiblePause.
  for (int attempt = 0; attempt < kHideAttempts; ++attempt) {
    auto [answer_tx, answer_rx] = common::make_oneshot<bool>();
    if (!ports_.shell.request_hide_save_popup(std::move(answer_tx))) return false;
    auto hidden = wait_for_answer(answer_rx, kHideAnswerWait);
    if (!hidden) return false;
    if (*hidden) return true;
    ports_.clock.sleep_for(kStillVisiblePause);
  }
  return false;
}

void Recorder::preparation_step(const config::Config& settings, Instant now) {
  // This is a copy, so the monitor, the deadline and from_game stay readable after end_recording
  // has run.
  const auto preparing = std::get<PhasePreparingDesktop>(session_->phase);
  auto end_default = [&](const char* reason, std::string notification) {
    (void)end_recording(settings, {FinishChoice::save_default(), reason, std::move(notification)});
  };

  // The frame is tested before the deadline: a frame seen late still counts.
  const auto found = ports_.capture.find_original_game_monitor(preparing.monitor);
  const bool frame = ports_.capture.probe_frame();
  // A lost monitor ends the recording at once, even before the deadline.
  if (!found.ok()) {
    end_default("桌面显示器失效", "原游戏所在显示器在准备桌面画面期间已断开，已按默认名保存已录内容");
    return;
  }
  if (!frame) {
    // With no frame yet and time left, the step returns and tries again on the next tick.
    if (now >= preparing.deadline) {
      end_default("桌面画面就绪超时", "原游戏所在显示器在限定时间内未取得可用画面，已按默认名保存已录内容");
    }
    return;
  }

  apply_mic_mute();
  // The window is hidden before the output resumes. If hiding cannot be confirmed, the recording
  // ends with a default save.
  if (!hide_save_window()) {
    end_default("隐藏弹窗失败", "无法确认选择弹窗已隐藏，已按默认名保存已录内容");
    return;
  }
  // The two compositor flushes and the pause all come before set_paused(false) below, so recording
  // resumes only after them.
  ports_.platform.compositor_flush();
  ports_.platform.compositor_flush();
  ports_.clock.sleep_for(kAfterFlushPause);

  // Commands that came while the window was hidden; no choice is awaited now.
  std::vector<RecorderMsg> messages;
  drain(messages);
  const std::optional<DiskStop> disk = disk_stop();
  const auto action = decide_recorder_action(std::move(messages), disk.has_value(), session_->session_id, false, 0);
  // Tray save, tray skip and low disk end the recording here; a choice message or no message lets
  // the resume go on.
  switch (action.kind) {
    case RecorderAction::Kind::TraySave:
      (void)end_recording(settings, {FinishChoice::auto_save(), "托盘保存"});
      return;
    case RecorderAction::Kind::TraySkip:
      (void)end_recording(settings, {FinishChoice::skip(), "托盘跳过"});
      return;
    case RecorderAction::Kind::LowDisk:
      (void)end_recording(settings, {FinishChoice::auto_save(), disk->reason, disk->notice});
      return;
    case RecorderAction::Kind::Choice:
    case RecorderAction::Kind::Nothing: break;
  }

  // The monitor and the frame are checked again because hiding, flushing and the pause took time.
  const auto entry = ports_.capture.find_original_game_monitor(preparing.monitor);
  if (!entry.ok()) {
    end_default("桌面显示器失效", "原游戏所在显示器在恢复前已断开，已按默认名保存已录内容");
    return;
  }
  if (!ports_.capture.probe_frame()) {
    end_default("桌面画面失效", "桌面画面在恢复前失效，已按默认名保存已录内容");
    return;
  }
  std::string resume_error;
  // The resume is confirmed by reading paused() back. An error from either call, or an output that
  // is still paused, ends the recording with a default save.
  if (auto resumed = session_->output->set_paused(false); !resumed.ok()) {
    resume_error = resumed.error();
  } else if (auto paused = session_->output->paused(); !paused.ok()) {
    resume_error = paused.error();
  } else if (paused.value()) {
    resume_error = "输出未恢复录制状态";
  }
  if (!resume_error.empty()) {
    end_default("恢复输出失败", fmt::format("恢复录制失败，已按默认名保存已录内容：{}", resume_error));
    return;
  }

  auto& session = *session_;
  session.cooldown.reset();
  // unhealthy_since and failure start empty in the new phase.
  session.phase = PhaseDesktop{entry.value(), preparing.from_game, std::nullopt, std::nullopt};
  ports_.shell.publish_status(RecordingStatus::desktop(preparing.from_game, entry->device_name));
  common::log_info(kTarget, fmt::format("已确认桌面首帧并恢复录制桌面（{} 所在屏幕 {}）", preparing.from_game,
                                           entry->device_name));
  // The kept reply is answered Continued only now, once the desktop is recording.
  answer_choice(session.kept_reply, ChoiceReply::of(ChoiceOutcome::Continued));
  tick_due_ = ports_.clock.now() + 1s;
}

void Recorder::desktop_step(const config::Config& settings, Instant now, const Snapshot& snapshot) {
  // A reference into the phase; the updated values are written back below only if the recording
  // did not end.
  auto& desktop = std::get<PhaseDesktop>(session_->phase);
  const auto found = ports_.capture.find_original_game_monitor(desktop.monitor);
  if (found.ok()) {
    // The monitor may have moved in the list when another one went away.
    if (auto followed = ports_.capture.follow_monitor_index(); !followed.ok()) {
      common::log_warn(kTarget, fmt::format("桌面捕获无法跟随屏幕 {} 的新位置：{}", found->device_name,
                                               followed.error()));
    }
  }
  const bool frame = ports_.capture.probe_frame();
  // device_name and handle are refreshed from the found entry; the other identity fields are kept.
  MonitorIdentity monitor = desktop.monitor;
  if (found.ok()) {
    monitor.device_name = found->device_name;
    monitor.handle = found->handle;
  }
  const bool healthy = found.ok() && frame;
  std::optional<Instant> unhealthy_since = desktop.unhealthy_since;
  std::optional<DesktopHealthFailure> failure = desktop.failure;
  if (healthy) {
    if (unhealthy_since) common::log_info(kTarget, fmt::format("桌面捕获已恢复正常（屏幕 {}）", monitor.device_name));
    unhealthy_since.reset();
    failure.reset();
  } else {
    failure = found.ok() ? DesktopHealthFailure::NoFrame : DesktopHealthFailure::MonitorMissing;
    // The start time is set and logged once per unhealthy stretch; a healthy tick clears it.
    if (!unhealthy_since) {
      unhealthy_since = now;
      common::log_warn(kTarget, fmt::format("桌面捕获健康异常（{}，屏幕 {}），宽限 {}s 等待重连",
                                               capture::desktop_health_failure_name(*failure), monitor.device_name,
                                               kUnhealthyGrace.count()));
    }
    // Elapsed time is floored to whole seconds: 6.9s counts as 6s and ends the recording, while
    // 5.99s counts as 5s and goes on.
    if (std::chrono::floor<std::chrono::seconds>(now - *unhealthy_since) >= kUnhealthyGrace) {
      Ending ending = found.ok()
                          ? Ending{FinishChoice::save_default(), "桌面持续失帧",
                                   "原游戏所在屏幕持续无法采集画面，已停止录制并按默认名保存已录内容"}
                          : Ending{FinishChoice::save_default(), "桌面显示器断开",
                                   "原游戏所在显示器已断开，已停止录制并按默认名保存已录内容"};
      // The ending uses this tick's snapshot instead of taking a new one.
      ending.take_snapshot = false;
      ending.snapshot = snapshot.list();
      ending.ended_game = desktop.from_game;
      (void)end_recording(settings, std::move(ending));
      return;
    }
  }
  desktop.monitor = monitor;
  desktop.unhealthy_since = unhealthy_since;
  desktop.failure = failure;
  // Without a candidate, an unhealthy desktop is ticked every 250ms.
  if (!session_->candidate && !healthy) tick_due_ = now + 250ms;

  // A relay needs a taken snapshot; without one, only the candidate's deadline is checked, and an
  // expired candidate is dropped with a cooldown.
  if (snapshot.state == Snapshot::State::Taken) {
    relay(now, healthy, snapshot.processes);
  } else if (session_->candidate && now >= session_->candidate->deadline) {
    drop_candidate(now, false);
  }
}

std::optional<CandidateGame> Recorder::find_relay_target(const std::vector<ProcessEntry>& processes) {
  const auto& session = *session_;
  const auto windows = ports_.platform.list_top_windows();
  const auto foreground = ports_.platform.foreground_window();
  if (!foreground) return std::nullopt;
  const WindowEntry* front = nullptr;
  for (const auto& window : windows) {
    // If several entries share the foreground hwnd, the last one is kept.
    if (window.hwnd == *foreground) front = &window;
  }
  if (front == nullptr) return std::nullopt;
  const ProcessEntry* owner = nullptr;
  for (const auto& process : processes) {
    if (process.pid == front->pid) {
      owner = &process;
      break;
    }
  }
  if (owner == nullptr) return std::nullopt;

  const config::Game* game = nullptr;
  // The first enabled game from games_at_start with a matching exe wins, in list order.
  for (const auto& candidate : session.games_at_start) {
    if (!candidate.enabled) continue;
    for (const auto& exe : candidate.exes) {
      if (platform::exe_names_match(owner->exe, exe)) game = &candidate;
    }
    if (game != nullptr) break;
  }
  if (game == nullptr) return std::nullopt;

  // The game's own scope is used when it has one, else the scope the session started with.
  const bool monitor_scope = game->scope.value_or(session.scope_at_start) == config::Scope::Monitor;
  const auto window = choose_game_window(*game, game_processes_of(processes, *game), windows);
  if (!window) return std::nullopt;
  CandidateGame target{*game, capture::GameWindow{window->hwnd}, window->hwnd, monitor_scope};
  target.game.enabled = true;
  // A monitor-scoped target needs the window's monitor; without it there is no target. With it,
  // the target becomes a GameMonitor of that monitor and window.
  if (monitor_scope) {
    const auto monitor = ports_.platform.monitor_of_window(window->hwnd);
    if (!monitor) return std::nullopt;
    target.target = capture::GameMonitor{monitor->handle, window->hwnd};
  }
  return target;
}

void Recorder::relay(Instant now, bool healthy, const std::vector<ProcessEntry>& processes) {
  // The target is found before the candidate is checked, so it serves both the revoke test and a
  // new relay.
  const auto target = find_relay_target(processes);
  if (session_->candidate) {
    const bool frame = ports_.capture.probe_candidate(session_->candidate->item);
    if (!target) {
      // A lost target removes the candidate without a cooldown.
      revoke_candidate();
      return;
    }
    if (!same_candidate(*target, session_->candidate->game)) {
      // A changed target revokes the old candidate, then falls through to try_new_relay with the
      // new one in the same tick.
      revoke_candidate();
    } else if (frame) {
      promote(now);
      return;
    } else {
      if (now >= session_->candidate->deadline) {
        drop_candidate(now, true);
      } else {
        // While waiting for the candidate's first frame, the desktop is ticked every 50ms.
        tick_due_ = now + 50ms;
      }
      return;
    }
  }
  if (target) try_new_relay(*target, now, healthy);
}

void Recorder::revoke_candidate() {
  // The candidate is moved out and reset before its items are removed.
  SessionCandidate candidate = std::move(*session_->candidate);
  session_->candidate.reset();
  common::log_info(kTarget,
                      fmt::format("接力候选 {} 已撤销或变化，清理预热源并保留桌面录制", candidate.game.game.name));
  ports_.capture.remove_candidate_items(candidate.item);
}

void Recorder::drop_candidate(Instant now, bool had_snapshot) {
  SessionCandidate candidate = std::move(*session_->candidate);
  session_->candidate.reset();
  ports_.capture.remove_candidate_items(candidate.item);
  // The cooldown is tied to this target, with a retry 3s later.
  session_->cooldown = RelayCooldown{candidate.game.target, now + kRelayCooldown};
  if (had_snapshot) {
    common::log_warn(kTarget, fmt::format("接力候选 {} 在 {}s 内未取得可用画面，已清理候选并保留桌面录制，{}s 后重试",
                                             candidate.game.game.name, kCandidateFirstFrame.count(),
                                             kRelayCooldown.count()));
  } else {
    common::log_warn(kTarget, fmt::format("接力候选 {} 预热超时，清理候选并保留桌面录制", candidate.game.game.name));
  }
}

void Recorder::try_new_relay(const CandidateGame& target, Instant now, bool healthy) {
  auto& session = *session_;
  std::optional<MonitorIdentity> game_monitor;
  // Only monitor targets get a game monitor: the window's current one, else a lookup by the stored
  // handle. Window targets always go to prewarming.
  if (const auto* shown = std::get_if<capture::GameMonitor>(&target.target)) {
    if (const auto monitor = ports_.platform.monitor_of_window(target.window)) {
      game_monitor = capture::identity_of(*monitor);
    } else if (auto entry = ports_.capture.find_game_monitor(shown->monitor); entry.ok()) {
      game_monitor = entry.value();
    }
  }
  // The cooldown blocks only the same target, and only before retry_at.
  if (session.cooldown && session.cooldown->target == target.target && now < session.cooldown->retry_at) return;

  const auto& desktop = std::get<PhaseDesktop>(session.phase);
  // A game on the desktop's own screen reuses the desktop capture with no candidate, and only
  // while the desktop is healthy.
  if (game_monitor && capture::same_screen(desktop.monitor, *game_monitor)) {
    if (!healthy) return;
    if (auto reused = ports_.capture.reuse_desktop_source(target.target, target.window); !reused.ok()) {
      session.cooldown = RelayCooldown{target.target, now + kRelayCooldown};
      common::log_warn(kTarget, fmt::format("同屏全屏接力挂载 {} 音源失败，维持桌面录制：{}", target.game.name,
                                               reused.error()));
      return;
    }
    hand_over(target, fmt::format("同屏全屏复用已就绪桌面画面，接力切换至 {}", target.game.name));
    return;
  }

  // Any other target gets a prewarmed candidate with a 5s first-frame deadline, probed every 50ms.
  auto item = ports_.capture.prewarm_candidate(target.target);
  if (!item.ok()) {
    session.cooldown = RelayCooldown{target.target, now + kRelayCooldown};
    common::log_warn(kTarget,
                        fmt::format("创建接力候选 {} 预热源失败，维持桌面录制：{}", target.game.name, item.error()));
    return;
  }
  common::log_info(kTarget, fmt::format("开始预热接力候选 {}（{}，画布外仅视频）", target.game.name,
                                           scope_log_name(target.monitor_scope)));
  session.candidate = SessionCandidate{item.value(), target, now + kCandidateFirstFrame};
  tick_due_ = now + 50ms;
}

void Recorder::promote(Instant now) {
  // The candidate leaves the session first, so it is gone whatever the outcome.
  SessionCandidate candidate = std::move(*session_->candidate);
  session_->candidate.reset();
  common::Status result;
  const auto* shown = std::get_if<capture::GameMonitor>(&candidate.game.target);
  // Window targets are promoted directly. Monitor targets are promoted only while their monitor is
  // still found; otherwise the candidate's items are removed.
  if (shown == nullptr || ports_.capture.find_game_monitor(shown->monitor).ok()) {
    result = ports_.capture.promote_candidate(candidate.item, candidate.game.target);
  } else {
    ports_.capture.remove_candidate_items(candidate.item);
    result = common::error("接力目标显示器已失效");
  }
  // On failure, a cooldown is set and the desktop phase stays.
  if (!result.ok()) {
    session_->cooldown = RelayCooldown{candidate.game.target, now + kRelayCooldown};
    common::log_warn(kTarget, fmt::format("桌面接力提交 {} 失败，已回滚并维持桌面录制：{}", candidate.game.game.name,
                                             result.error()));
    return;
  }
  hand_over(candidate.game, fmt::format("候选首帧就绪，桌面接力切换至 {}（{}）", candidate.game.game.name,
                                        scope_log_name(candidate.game.monitor_scope)));
}

void Recorder::hand_over(const CandidateGame& next, const std::string& record) {
  auto& session = *session_;
  // The session monitor changes only when the window's monitor is known; otherwise the previous
  // one is kept.
  if (const auto monitor = ports_.platform.monitor_of_window(next.window)) {
    session.monitor = capture::identity_of(*monitor);
  }
  session.game = next.game;
  session.monitor_scope = next.monitor_scope;
  // The relay is complete: the cooldown is cleared, the phase returns to recording, and the games
  // already notified are forgotten.
  session.cooldown.reset();
  session.phase = PhaseRecording{};
  notified_games_.clear();
  ports_.shell.publish_status(RecordingStatus::recording_game(next.game.name));
  common::log_info(kTarget, record);
  ports_.shell.show_notification(fmt::format("已接力录制 {}", next.game.name));
  tick_due_ = ports_.clock.now() + 1s;
}

}  // namespace recorder::engine
