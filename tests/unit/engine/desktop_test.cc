// Continuing after a game exit: preparing the desktop, recording it, relaying
// to the next game.
#include <gtest/gtest.h>

#include "unit/engine/recorder_fixture.h"

namespace recorder::engine::testing {
namespace {

using PreparationTest = RecorderTest;

// True only when a session exists and its phase holds PhaseDesktop; the `&&` stops before
// dereferencing, so a recorder with no session reads as not on the desktop.
bool is_desktop(const Recorder& recorder) {
  return recorder.session() && std::holds_alternative<PhaseDesktop>(recorder.session()->phase);
}

// The reply to a continue choice is held back until the desktop is really being recorded. The
// first pass only enters PhasePreparingDesktop and answers nothing. The second pass publishes the
// Desktop status while the reply is still "none", and only then answers "continued".
TEST_F(PreparationTest, ContinuedOnlyOnceTheDesktopIsRecorded) {
  ReplyProbe probe;
  reach_waiting_choice();
  send_choice(ChoiceDecision::continue_recording(), &probe);
  pass();
  EXPECT_TRUE(std::holds_alternative<PhasePreparingDesktop>(recorder->session()->phase));
  EXPECT_EQ(answer_text(probe), "none");
  // The preparation tick is due at the current instant, so the next pass runs the first step
  // without advancing the clock.
  EXPECT_EQ(recorder->tick_due(), clock.now());  // the first step runs at once

  std::string answer_when_published = "not published";
  // publish_status calls this hook synchronously, so it captures the reply text as it stands at
  // the moment the Desktop status goes out.
  shell.on_publish = [&](const RecordingStatus& status) {
    if (status.kind == RecordingStatus::Kind::Desktop) answer_when_published = answer_text(probe);
  };
  pass();
  EXPECT_EQ(answer_when_published, "none");
  ASSERT_TRUE(is_desktop(*recorder));
  EXPECT_EQ(answer_text(probe), "continued");
  EXPECT_EQ(shell.statuses.back(), RecordingStatus::desktop("Apex", "DP-1"));
  EXPECT_FALSE(capture.output().paused);
  EXPECT_EQ(shell.popup_generation, 1);
  EXPECT_EQ(shell.hide_requests, 1);
  // Each flush increments `platform.flushes`, and this path makes two of them.
  EXPECT_EQ(platform.flushes, 2);
  EXPECT_EQ(clock.slept, std::vector<Duration>{40ms});  // no 25 ms pause: hidden at once
  EXPECT_TRUE(logs.has("已确认桌面首帧并恢复录制桌面（Apex 所在屏幕 DP-1）"));
  EXPECT_TRUE(std::holds_alternative<capture::DesktopMonitor>(*capture.target));
}

// Runs once with a frame arriving exactly at the 5 s deadline and once with no frame at all. Each
// case gets its own recorder and folder, so files and logs from one case do not mix with the
// other.
TEST_F(PreparationTest, FrameIsTestedBeforeTheDeadline) {
  for (bool frame_at_deadline : {true, false}) {
    SCOPED_TRACE(frame_at_deadline);
    capture.frames.clear();
    fresh_recorder(out_dir / (frame_at_deadline ? "late" : "never"));
    shell.config.continue_after_exit = true;
    ReplyProbe probe;
    reach_waiting_choice();
    send_choice(ChoiceDecision::continue_recording(), &probe);
    pass();
    // The preparation timeline is measured from the pass that accepted the choice.
    const Instant accepted = clock.now();
    // Steps every 50 ms: 100 without a frame, then the one at exactly 5 s.
    capture.frames.assign(100, false);
    capture.frame = frame_at_deadline;
    // The first of these passes runs at once and the rest at 50 ms intervals: 99 × 50 = 4950 ms.
    // This consumes all 100 queued false answers.
    for (int step = 0; step < 100; ++step) pass();
    EXPECT_EQ(clock.now() - accepted, 4950ms);
    EXPECT_TRUE(std::holds_alternative<PhasePreparingDesktop>(recorder->session()->phase));
    // The deadline step is still pending, 50 ms later at 5000 ms. With the queue drained, the
    // probe at that step answers with `capture.frame`.
    EXPECT_EQ(recorder->tick_due() - accepted, 5000ms);
    pass();
    if (frame_at_deadline) {
      EXPECT_TRUE(is_desktop(*recorder));
      EXPECT_EQ(answer_text(probe), "continued");
    } else {
      EXPECT_FALSE(recorder->session().has_value());
      EXPECT_TRUE(notified("原游戏所在显示器在限定时间内未取得可用画面，已按默认名保存已录内容"));
      EXPECT_TRUE(logs.has("结束录制 Apex（桌面画面就绪超时）"));
      EXPECT_EQ(answer_text(probe), "ended");
      // The timeout still keeps what was recorded, saved as the game's default name.
      EXPECT_TRUE(fs::exists(shell.config.out_dir / "Apex.mp4"));
      EXPECT_TRUE(shell.config.pending.empty());  // saved with the default name, not pending
    }
    // Restores the frame. If a desktop session survived, a TraySkip ends it so the next case
    // starts with no live session.
    capture.frame = true;
    if (recorder->session()) {
      inbox.queue.push_back(TraySkip{});
      pass();
    }
  }
}

// With `hide_default` false, every hide request is answered "not hidden". The recorder retries 20
// times, sleeping 25 ms after each (500 ms in total), then gives up. It saves under the default
// name without ever resuming the paused output.
TEST_F(PreparationTest, SaveWindowThatStaysVisible) {
  shell.hide_default = false;
  ReplyProbe probe;
  reach_waiting_choice();
  send_choice(ChoiceDecision::continue_recording(), &probe);
  pass();
  pass();
  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_EQ(shell.hide_requests, 20);
  EXPECT_EQ(shell.popup_generation, 1);
  EXPECT_EQ(std::count(clock.slept.begin(), clock.slept.end(), Duration(25ms)), 20);
  EXPECT_TRUE(notified("无法确认选择弹窗已隐藏，已按默认名保存已录内容"));
  EXPECT_EQ(answer_text(probe), "ended");
  EXPECT_TRUE(capture.output().paused);  // never resumed
}

// Unlike an explicit "not hidden" answer, which is retried, an unconfirmable hide ends the session
// after a single request. The two causes are a post that fails (request returns false) and a
// sender dropped without a reply (`hide_default` unset).
TEST_F(PreparationTest, HideThatCannotBeConfirmedStopsAtTheFirstFailedAttempt) {
  struct Case {
    const char* name;
    bool post_ok;
    std::optional<bool> answer;
  };
  const Case cases[] = {{"post failed", false, true}, {"no answer", true, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_recorder(out_dir / c.name);
    shell.hide_post_ok = c.post_ok;
    shell.hide_default = c.answer;
    reach_waiting_choice();
    send_choice(ChoiceDecision::continue_recording(), nullptr);
    pass();
    pass();
    EXPECT_FALSE(recorder->session().has_value());
    EXPECT_EQ(shell.hide_requests, 1);
    EXPECT_TRUE(logs.has("结束录制 Apex（隐藏弹窗失败）"));
  }
}

// Each message is injected from `on_hide`. It therefore lands while the recorder is waiting for
// the popup to hide, before the output is resumed.
TEST_F(PreparationTest, CommandsThatArriveWhileTheWindowIsHidden) {
  struct Case {
    const char* name;
    int message;  // 0 TraySave, 1 TraySkip, 2 Choice, 3 low disk
    const char* reason;
  };
  const Case cases[] = {{"tray save", 0, "托盘保存"},
                        {"tray skip", 1, "托盘跳过"},
                        {"a choice is stale", 2, nullptr},
                        {"low disk", 3, "低磁盘"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the free space, because the low-disk case of the previous iteration left it
    // lowered.
    platform.free_bytes = 100ull << 30;
    fresh_recorder(out_dir / c.name);
    ReplyProbe continue_probe;
    ReplyProbe late_probe;
    reach_waiting_choice();
    send_choice(ChoiceDecision::continue_recording(), &continue_probe);
    pass();
    shell.on_hide = [&] {
      if (c.message == 0) inbox.queue.push_back(TraySave{});
      if (c.message == 1) inbox.queue.push_back(TraySkip{});
      if (c.message == 2) send_choice(ChoiceDecision::discard(), &late_probe);
      // 1'073'741'823 is (1 << 30) − 1, one byte below 1 GiB.
      if (c.message == 3) platform.free_bytes = 1'073'741'823ull;
    };
    pass();
    // A choice arriving after the continue was accepted is answered "stale" and does not disturb
    // the relay to the desktop. The skip then ends the session before the next case.
    if (c.reason == nullptr) {
      EXPECT_EQ(answer_text(late_probe), "stale");
      EXPECT_TRUE(is_desktop(*recorder));
      EXPECT_EQ(answer_text(continue_probe), "continued");
      inbox.queue.push_back(TraySkip{});
      pass();
      continue;
    }
    EXPECT_FALSE(recorder->session().has_value());
    EXPECT_TRUE(logs.has(std::string("结束录制 Apex（") + c.reason + "）"));
    EXPECT_EQ(answer_text(continue_probe), "ended");
    EXPECT_TRUE(capture.output().paused);  // the output was not resumed first
    EXPECT_TRUE(shell.refreshes.empty());   // a skip here does not refresh the save window
  }
}

// `arrange` runs before the choice is sent, and `during_hide` runs inside the hide request. Each
// case starts from a fresh FakeCapture that lists only DP-1, so a fault set in one case cannot
// leak into the next. Every path must end the session, answer "ended" and save Apex.mp4 under the
// default name, with nothing left pending.
TEST_F(PreparationTest, FailuresOnTheWaySaveUnderTheDefaultName) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> during_hide;
    const char* notification;
  };
  const Case cases[] = {
      {"desktop source", [this] { capture.desktop_error = "找不到原游戏所在的显示器"; }, nullptr,
       "原游戏所在显示器不可用，已按默认名保存已录内容：找不到原游戏所在的显示器"},
      {"monitor gone while preparing", [this] { capture.frames = {false}; },
       nullptr, nullptr},
      {"monitor gone before resuming", nullptr, [this] { capture.monitors.clear(); },
       "原游戏所在显示器在恢复前已断开，已按默认名保存已录内容"},
      {"frame lost before resuming", nullptr, [this] { capture.frame = false; },
       "桌面画面在恢复前失效，已按默认名保存已录内容"},
      {"resume refused", nullptr, [this] { capture.output().refuse_pause = true; },
       "恢复录制失败，已按默认名保存已录内容：输出未恢复录制状态"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture = FakeCapture{};
    capture.monitors = {dp1_identity()};
    fresh_recorder(out_dir / c.name);
    ReplyProbe probe;
    reach_waiting_choice();
    if (c.arrange) c.arrange();
    if (c.during_hide) shell.on_hide = c.during_hide;
    send_choice(ChoiceDecision::continue_recording(), &probe);
    pass();
    // The single queued false probe keeps the first step in preparation. The monitor is then
    // removed before the next step, so the loss happens mid-preparation.
    if (std::string(c.name) == "monitor gone while preparing") {
      ASSERT_TRUE(recorder->session().has_value());
      capture.monitors.clear();
    }
    // Some faults end the session on the first pass; the rest need a second one.
    if (recorder->session()) pass();
    EXPECT_FALSE(recorder->session().has_value());
    EXPECT_EQ(answer_text(probe), "ended");
    EXPECT_TRUE(fs::exists(shell.config.out_dir / "Apex.mp4"));
    EXPECT_TRUE(shell.config.pending.empty());
    if (c.notification != nullptr) {
      EXPECT_TRUE(notified(c.notification));
    } else {
      EXPECT_TRUE(notified("原游戏所在显示器在准备桌面画面期间已断开，已按默认名保存已录内容"));
    }
  }
}

using DesktopRelayTest = RecorderTest;

// Walks desktop → relay to LOL → LOL exits → tray save, and checks every published status text in
// order.
TEST_F(DesktopRelayTest, StatusSequenceThroughARelayToAnotherGame) {
  ReplyProbe probe;
  reach_desktop(probe);
  launch_lol();
  platform.foreground = 0xB1;
  pass();  // a candidate is pre-warmed off the canvas
  ASSERT_TRUE(recorder->session()->candidate.has_value());
  EXPECT_TRUE(logs.has("开始预热接力候选 LOL（Window，画布外仅视频）"));
  capture.candidate_frame = true;
  pass();  // 50 ms later it shows a frame and takes over
  ASSERT_TRUE(recorder->session().has_value());
  EXPECT_TRUE(std::holds_alternative<PhaseRecording>(recorder->session()->phase));
  EXPECT_EQ(recorder->session()->game.name, "LOL");
  EXPECT_EQ(recorder->session()->first_game, "Apex");
  EXPECT_TRUE(notified("已接力录制 LOL"));
  // The relay notice reaches the shell as a notification but is not also written to the log with a
  // notification prefix.
  EXPECT_FALSE(logs.has("通知：已接力录制 LOL"));
  EXPECT_TRUE(logs.has("候选首帧就绪，桌面接力切换至 LOL（Window）"));

  // LOL exits: asked again, the file still named after Apex.
  quit_lol();
  pass();
  ASSERT_TRUE(shell.pending_choice.has_value());
  // This is the session's second choice, so the id is 2. The file keeps Apex's default name even
  // though LOL was the last game.
  EXPECT_EQ(shell.pending_choice->choice_id, 2u);
  EXPECT_EQ(shell.pending_choice->first_game, "Apex");
  EXPECT_EQ(shell.pending_choice->last_game, "LOL");
  EXPECT_EQ(shell.pending_choice->default_name, kDefaultName);

  inbox.queue.push_back(TraySave{});
  pass();
  EXPECT_EQ(status_texts(), (std::vector<std::string>{"● 正在录制游戏：Apex", "❚❚ 已暂停，等待选择（Apex 已退出）",
                                                      "● 正在录制桌面（Apex 所在屏幕）", "● 正在录制游戏：LOL",
                                                      "❚❚ 已暂停，等待选择（LOL 已退出）", "空闲：等待游戏启动"}));
  EXPECT_TRUE(fs::exists(saved(kDefaultName)));
}

// A prewarmed candidate that never shows a frame is removed after 5 s, while the desktop keeps
// recording. A new prewarm follows after a 3 s cooldown, between 8 s and 9 s after the first
// because passes step in fixed intervals.
TEST_F(DesktopRelayTest, CandidateWithoutAFrameIsDroppedAfterFiveSecondsAndRetriedAfterThree) {
  ReplyProbe probe;
  reach_desktop(probe);
  launch_lol();
  platform.foreground = 0xB1;
  pass();
  const Instant prewarmed = clock.now();
  ASSERT_EQ(capture.count("prewarm"), 1);
  while (recorder->session()->candidate) pass();
  EXPECT_EQ(clock.now() - prewarmed, 5s);
  EXPECT_EQ(capture.count("remove_candidate"), 1);
  EXPECT_TRUE(logs.has("接力候选 LOL 在 5s 内未取得可用画面，已清理候选并保留桌面录制，3s 后重试"));
  while (capture.count("prewarm") == 1) pass();
  EXPECT_GE(clock.now() - prewarmed, 8s);
  EXPECT_LT(clock.now() - prewarmed, 9s);
  EXPECT_TRUE(is_desktop(*recorder));
}

// Only a foreground window listed for the launched game triggers a prewarm. Having no foreground
// window, or a foreground window that is not listed, leaves the desktop as it is.
TEST_F(DesktopRelayTest, BackgroundGameIsNotRelayedTo) {
  ReplyProbe probe;
  reach_desktop(probe);
  launch_lol();
  platform.foreground = std::nullopt;
  passes(3);
  EXPECT_EQ(capture.count("prewarm"), 0);
  platform.foreground = 0xA1;  // a window that is not listed
  passes(2);
  EXPECT_EQ(capture.count("prewarm"), 0);
  platform.foreground = 0xB1;
  pass();
  EXPECT_EQ(capture.count("prewarm"), 1);
}

// Switching the foreground to a different game revokes the old candidate. It then prewarms the new
// one in the same pass with no cooldown, which is reserved for failures.
TEST_F(DesktopRelayTest, CandidateRevokedWhenTheForegroundChanges) {
  ReplyProbe probe;
  reach_desktop(probe);
  launch_lol();
  platform.foreground = 0xB1;
  pass();
  ASSERT_TRUE(recorder->session()->candidate.has_value());
  launch_apex(0xA2, dp2());
  platform.foreground = 0xA2;
  pass();  // revoked, and a candidate for Apex in the same pass
  EXPECT_TRUE(logs.has("接力候选 LOL 已撤销或变化，清理预热源并保留桌面录制"));
  ASSERT_TRUE(recorder->session()->candidate.has_value());
  EXPECT_EQ(recorder->session()->candidate->game.game.name, "Apex");
  EXPECT_FALSE(recorder->session()->cooldown.has_value());
}

// A Monitor-scope game on the same screen as the desktop (DP-1) takes over the existing desktop
// source through reuse_desktop rather than a prewarm. No relay notice is recorded for it.
TEST_F(DesktopRelayTest, SameScreenMonitorGameReusesTheDesktopSource) {
  shell.config.games[0].scope = config::Scope::Monitor;
  ReplyProbe probe;
  reach_desktop(probe);
  launch_lol(0xB1, dp1());
  platform.foreground = 0xB1;
  pass();
  EXPECT_EQ(capture.count("prewarm"), 0);
  EXPECT_EQ(capture.count("reuse_desktop"), 1);
  EXPECT_EQ(recorder->session()->game.name, "LOL");
  EXPECT_TRUE(recorder->session()->monitor_scope);
  EXPECT_TRUE(logs.has("同屏全屏复用已就绪桌面画面，接力切换至 LOL"));
  EXPECT_TRUE(recorder->notified_games().empty());
}

// A failed reuse keeps the desktop and blocks another reuse attempt for at least 3 s; the next one
// lands before 4 s.
TEST_F(DesktopRelayTest, FailedReuseCoolsDownForThreeSeconds) {
  shell.config.games[0].scope = config::Scope::Monitor;
  capture.reuse_error = "当前不是可复用的桌面源";
  ReplyProbe probe;
  reach_desktop(probe);
  launch_lol(0xB1, dp1());
  platform.foreground = 0xB1;
  pass();
  const Instant failed = clock.now();
  EXPECT_TRUE(logs.has("同屏全屏接力挂载 LOL 音源失败，维持桌面录制：当前不是可复用的桌面源"));
  while (capture.count("reuse_desktop") == 1) pass();
  EXPECT_GE(clock.now() - failed, 3s);
  EXPECT_LT(clock.now() - failed, 4s);
}

// Both a missing frame and a vanished monitor open a 6 s grace. The session ends exactly when it
// runs out and saves under the default name. The ASSERT inside the loop stops the test instead of
// looping forever if the session never ends.
TEST_F(DesktopRelayTest, UnhealthyDesktopEndsAfterSixSeconds) {
  struct Case {
    const char* name;
    bool monitor_gone;
    const char* notification;
  };
  const Case cases[] = {
      {"no frame", false, "原游戏所在屏幕持续无法采集画面，已停止录制并按默认名保存已录内容"},
      {"monitor gone", true, "原游戏所在显示器已断开，已停止录制并按默认名保存已录内容"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture = FakeCapture{};
    capture.monitors = {dp1_identity()};
    fresh_recorder(out_dir / c.name);
    ReplyProbe probe;
    reach_desktop(probe);
    if (c.monitor_gone) {
      capture.monitors.clear();
    } else {
      capture.frame = false;
    }
    pass();
    const Instant since = clock.now();
    EXPECT_TRUE(logs.has(std::string("桌面捕获健康异常（") + (c.monitor_gone ? "MonitorMissing" : "NoFrame") +
                         "，屏幕 DP-1），宽限 6s 等待重连"));
    while (recorder->session()) {
      ASSERT_LT(clock.now() - since, 6s);
      pass();
    }
    EXPECT_EQ(clock.now() - since, 6s);
    EXPECT_TRUE(notified(c.notification));
    EXPECT_TRUE(fs::exists(shell.config.out_dir / "Apex.mp4"));
  }
}

// Every health pass asks the capture to follow its monitor. When the monitor list moves DP-1, the
// phase's monitor handle is updated to the new one.
TEST_F(DesktopRelayTest, HealthCheckKeepsTheCaptureOnItsMonitorsPosition) {
  ReplyProbe probe;
  reach_desktop(probe);
  capture.calls.clear();
  pass();
  EXPECT_EQ(capture.count("follow_monitor"), 1);

  // Another monitor went away: DP-1 is listed at a new place.
  capture.monitors = {{"DP-1", "id-DP-1", 12}};
  pass();
  EXPECT_EQ(capture.count("follow_monitor"), 2);
  EXPECT_EQ(std::get<PhaseDesktop>(recorder->session()->phase).monitor.handle, 12u);

  // A failed correction is logged; the frame probe still decides health.
  capture.follow_error = "更新失败";
  pass();
  EXPECT_TRUE(logs.has("桌面捕获无法跟随屏幕 DP-1 的新位置：更新失败"));
  EXPECT_TRUE(is_desktop(*recorder));
  // A follow error alone does not start an unhealthy grace.
  EXPECT_FALSE(std::get<PhaseDesktop>(recorder->session()->phase).unhealthy_since.has_value());

  // With the monitor gone there is no position to follow.
  capture.monitors.clear();
  pass();
  // The count was already 3 after the failed-follow pass; this pass adds no call because the
  // monitor is gone.
  EXPECT_EQ(capture.count("follow_monitor"), 3);
}

// A frame returning 250 ms before the 6 s grace ends keeps the desktop session and logs the
// recovery. A later loss starts a fresh grace instead of continuing the old one.
TEST_F(DesktopRelayTest, DesktopThatRecoversInsideTheGraceGoesOn) {
  ReplyProbe probe;
  reach_desktop(probe);
  capture.frame = false;
  pass();
  const Instant since = clock.now();
  while (clock.now() - since < 5750ms) pass();
  EXPECT_EQ(clock.now() - since, 5750ms);  // checked every 250 ms
  capture.frame = true;
  pass();
  EXPECT_TRUE(is_desktop(*recorder));
  EXPECT_TRUE(logs.has("桌面捕获已恢复正常（屏幕 DP-1）"));
  capture.frame = false;
  passes(20);  // a new grace starts: 1 s to notice, then 250 ms steps
  EXPECT_TRUE(is_desktop(*recorder));
}

}  // namespace
}  // namespace recorder::engine::testing
