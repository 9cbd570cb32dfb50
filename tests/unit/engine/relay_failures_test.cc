// The ways continuing on the desktop can go wrong: the save window's hide
// answer that comes late or never, relay attempts that fail, and a skipped
// recording that cannot be deleted.
#include <fstream>

#include <gtest/gtest.h>

#include "unit/engine/pinned_file.h"
#include "unit/engine/recorder_fixture.h"

namespace recorder::engine::testing {
namespace {

using ContinueFailureTest = RecorderTest;

bool is_desktop(const Recorder& recorder) {
  return recorder.session() && std::holds_alternative<PhaseDesktop>(recorder.session()->phase);
}

Duration total(const std::vector<Duration>& spans) {
  Duration sum{};
  for (auto span : spans) sum += span;
  return sum;
}

// The save window answers the hide request from the UI thread; a busy UI
// thread answers late, a stuck one never. The wait is measured on the clock.
TEST_F(ContinueFailureTest, HideAnswerIsAwaitedForThreeSecondsOnTheClock) {
  struct Case {
    const char* name;
    std::optional<Duration> answer_after;
    bool continued;
  };
  const Case cases[] = {{"answer after 2.9 s", 2900ms, true}, {"no answer", std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_recorder(out_dir / c.name);
    shell.hold_hide_answer = true;
    ReplyProbe probe;
    reach_waiting_choice();
    send_choice(ChoiceDecision::continue_recording(), &probe);
    pass();  // accepts Continue
    clock.slept.clear();
    clock.on_sleep = [&] {
      if (c.answer_after && total(clock.slept) >= *c.answer_after && !shell.held_hide_answers.empty()) {
        (void)shell.held_hide_answers.front().send(true);
        shell.held_hide_answers.clear();
      }
    };
    pass();  // the preparation step hides the window
    clock.on_sleep = nullptr;
    EXPECT_EQ(shell.hide_requests, 1);
    if (c.continued) {
      EXPECT_TRUE(is_desktop(*recorder));
      EXPECT_EQ(answer_text(probe), "continued");
      EXPECT_GE(total(clock.slept), 2900ms);
      EXPECT_LT(total(clock.slept), 3s);
      inbox.queue.push_back(TraySkip{});
      pass();
    } else {
      EXPECT_FALSE(recorder->session().has_value());
      EXPECT_TRUE(logs.has("结束录制 Apex（隐藏弹窗失败）"));
      EXPECT_EQ(answer_text(probe), "ended");
      EXPECT_GE(total(clock.slept), 3s);
      EXPECT_LT(total(clock.slept), 3s + 100ms);
      EXPECT_TRUE(fs::exists(shell.config.out_dir / "Apex.mp4"));
    }
  }
}

using RelayFailureTest = ContinueFailureTest;

// A failed attempt keeps the desktop, tells the user nothing, and leaves the
// same target alone for three seconds.
TEST_F(RelayFailureTest, FailedAttemptsKeepTheDesktopAndRetryAfterThreeSeconds) {
  struct Case {
    const char* name;
    std::optional<std::string> prewarm_error;
    std::optional<std::string> promote_error;
    bool target_monitor_gone;
    const char* record;
    int promotions;
    int removals;
  };
  const Case cases[] = {
      {"pre-warm fails", "创建失败", std::nullopt, false, "创建接力候选 LOL 预热源失败，维持桌面录制：创建失败", 0, 0},
      {"promotion fails", std::nullopt, "提交失败", false, "桌面接力提交 LOL 失败，已回滚并维持桌面录制：提交失败", 1, 0},
      {"target monitor gone", std::nullopt, std::nullopt, true,
       "桌面接力提交 LOL 失败，已回滚并维持桌面录制：接力目标显示器已失效", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform = FakePlatform{};
    capture = FakeCapture{};
    capture.monitors = {dp1_identity(), dp2_identity()};
    capture.prewarm_error = c.prewarm_error;
    capture.promote_error = c.promote_error;
    fresh_recorder(out_dir / c.name, {{"LOL", {"League of Legends.exe"}, true, config::Scope::Monitor}, apex()});
    ReplyProbe probe;
    reach_desktop(probe);
    const auto notifications = shell.notifications;

    // LOL comes up in front on the other monitor.
    launch_lol(0xB1, dp2());
    platform.foreground = 0xB1;
    pass();
    if (!c.prewarm_error) {
      ASSERT_TRUE(recorder->session()->candidate.has_value());
      if (c.target_monitor_gone) capture.monitors = {dp1_identity()};
      capture.candidate_frame = true;
      pass();
    }
    const Instant failed = clock.now();
    EXPECT_TRUE(logs.has(c.record));
    EXPECT_EQ(capture.count("promote"), c.promotions);
    EXPECT_EQ(capture.count("remove_candidate"), c.removals);
    ASSERT_TRUE(is_desktop(*recorder));
    EXPECT_FALSE(recorder->session()->candidate.has_value());
    ASSERT_TRUE(recorder->session()->cooldown.has_value());
    EXPECT_EQ(recorder->session()->cooldown->retry_at - failed, 3s);
    EXPECT_EQ(recorder->session()->game.name, "Apex");
    EXPECT_EQ(shell.notifications, notifications);

    // Tried again only once the three seconds have passed.
    const int attempts = capture.count("prewarm");
    while (capture.count("prewarm") == attempts && clock.now() - failed < 10s) pass();
    EXPECT_GE(clock.now() - failed, 3s);
    EXPECT_LT(clock.now() - failed, 4s);
    EXPECT_TRUE(is_desktop(*recorder));
    inbox.queue.push_back(TraySkip{});
    pass();
  }
}

TEST_F(RelayFailureTest, CandidateTimedOutWithoutAProcessSnapshotIsDropped) {
  ReplyProbe probe;
  reach_desktop(probe);
  launch_lol();
  platform.foreground = 0xB1;
  pass();
  ASSERT_TRUE(recorder->session()->candidate.has_value());
  const Instant prewarmed = clock.now();
  platform.snapshot_error = "进程快照失败";
  while (recorder->session()->candidate && clock.now() - prewarmed < 10s) pass();
  EXPECT_FALSE(recorder->session()->candidate.has_value());
  EXPECT_EQ(clock.now() - prewarmed, 5s);
  EXPECT_TRUE(logs.has("接力候选 LOL 预热超时，清理候选并保留桌面录制"));
  EXPECT_FALSE(logs.has("接力候选 LOL 在 5s 内未取得可用画面，已清理候选并保留桌面录制，3s 后重试"));
  EXPECT_EQ(capture.count("remove_candidate"), 1);
  ASSERT_TRUE(recorder->session()->cooldown.has_value());
  EXPECT_EQ(recorder->session()->cooldown->retry_at - prewarmed, 8s);
  EXPECT_TRUE(is_desktop(*recorder));
}

// Games left alone after a recording are still relayed to: the user brought
// one to the front while the desktop was being recorded.
TEST_F(RelayFailureTest, AnIgnoredGameIsRelayedTo) {
  // Apex first: LOL, running without a window, does not hold up its start.
  std::swap(shell.config.games[0], shell.config.games[1]);
  shell.config.continue_after_exit = true;
  platform.run(200, "League of Legends.exe");  // running, no window yet
  start_apex();
  inbox.queue.push_back(TraySave{});
  pass();
  ASSERT_FALSE(recorder->session().has_value());
  ASSERT_EQ(recorder->ignored_games().count("LOL"), 1u);

  // Apex again, while LOL is still left alone.
  quit_apex();
  pass();
  launch_apex();
  for (int i = 0; i < 5 && !recorder->session(); ++i) pass();
  ASSERT_TRUE(recorder->session().has_value());
  EXPECT_EQ(recorder->session()->game.name, "Apex");
  quit_apex();
  pass();
  ASSERT_TRUE(shell.pending_choice.has_value());
  ReplyProbe probe;
  send_choice(ChoiceDecision::continue_recording(), &probe, shell.pending_choice->session_id,
              shell.pending_choice->choice_id);
  pass();
  pass();
  ASSERT_TRUE(is_desktop(*recorder));
  ASSERT_EQ(recorder->ignored_games().count("LOL"), 1u);

  platform.show(0xB1, 200, 3000, dp1());
  platform.foreground = 0xB1;
  pass();
  ASSERT_TRUE(recorder->session()->candidate.has_value());
  capture.candidate_frame = true;
  pass();
  ASSERT_TRUE(recorder->session().has_value());
  EXPECT_EQ(recorder->session()->game.name, "LOL");
  EXPECT_TRUE(notified("已接力录制 LOL"));
}

// The desktop source is only handed over while it delivers frames.
TEST_F(RelayFailureTest, SameScreenGameWaitsForAHealthyDesktop) {
  shell.config.games[0].scope = config::Scope::Monitor;
  ReplyProbe probe;
  reach_desktop(probe);
  capture.frame = false;
  launch_lol(0xB1, dp1());
  platform.foreground = 0xB1;
  const Instant unhealthy = clock.now();
  while (clock.now() - unhealthy < 3s) pass();
  EXPECT_EQ(capture.count("reuse_desktop"), 0);
  EXPECT_EQ(capture.count("prewarm"), 0);
  EXPECT_TRUE(is_desktop(*recorder));

  capture.frame = true;
  const Instant healthy = clock.now();
  while (capture.count("reuse_desktop") == 0 && clock.now() - healthy < 5s) pass();
  EXPECT_EQ(capture.count("reuse_desktop"), 1);
  ASSERT_TRUE(recorder->session().has_value());
  EXPECT_EQ(recorder->session()->game.name, "LOL");
}


TEST_F(ContinueFailureTest, TraySkipThatCannotDeleteTellsTheUser) {
  start_apex();
  const fs::path file = session_dir() / "rec.mp4";
  ASSERT_TRUE(fs::exists(file));
  {
    PinnedFile pin(file);
    if (!pin.pinned()) GTEST_SKIP() << "this file system cannot keep root from deleting a file";
    inbox.queue.push_back(TraySkip{});
    pass();
  }

  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_TRUE(logs.has("结束录制 Apex（托盘跳过）"));
  bool told = false;
  for (const auto& text : shell.notifications) told = told || text.rfind("删除录像失败，原始文件在 " + common::path_to_utf8(file) + "：", 0) == 0;
  EXPECT_TRUE(told) << ::testing::PrintToString(shell.notifications);
  EXPECT_TRUE(fs::exists(file));  // nothing else happened to it
  EXPECT_FALSE(fs::exists(saved(kDefaultName)));
  EXPECT_EQ(shell.statuses.back(), RecordingStatus::idle());
}

}  // namespace
}  // namespace recorder::engine::testing
