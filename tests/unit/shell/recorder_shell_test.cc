// The recording thread's shell port on the fake framework.
#include "main/recorder_shell.h"

#include <optional>
#include <utility>
#include <vector>

#include "unit/shell/shell_fixture.h"

namespace shell_test {
namespace {

using RecorderShellTest = ShellTest;

// One publish reaches the shared recording flag, the stored status, the tray menu's status line,
// the tooltip (the same text after "Ravlo - ") and a single "recording_status" event to the
// settings window. The window and tray are created first so that every target exists.
TEST_F(RecorderShellTest, PublishedStatusReachesStateEventStatusLineAndTooltip) {
  ravlo::RecorderShell shell(app, state->mic_muted);
  framework::WindowConfig settings;
  settings.label = "settings";
  ASSERT_TRUE(app.create_window(settings).ok());
  framework::TrayConfig tray;
  tray.id = "main";
  ASSERT_TRUE(app.create_tray(std::move(tray)).ok());

  shell.publish_status(recorder::RecordingStatus::recording_game("Apex"));
  EXPECT_TRUE(state->recording_flag->load());
  EXPECT_EQ(state->status.copy(), recorder::RecordingStatus::recording_game("Apex"));
  EXPECT_EQ(state->status_item.text(), "● 正在录制游戏：Apex");
  EXPECT_EQ(app.tray->tooltip, "Ravlo - ● 正在录制游戏：Apex");
  ASSERT_EQ(app.windows.at("settings").emitted.size(), 1u);
  EXPECT_EQ(app.windows.at("settings").emitted[0].first, "recording_status");
  EXPECT_EQ(app.windows.at("settings").emitted[0].second.dump(), R"({"kind":"game","game":"Apex"})");

  // waiting_choice clears the recording flag and desktop sets it again, so among these kinds the
  // flag is true only for game and desktop recording.
  shell.publish_status(recorder::RecordingStatus::waiting_choice("Apex"));
  EXPECT_FALSE(state->recording_flag->load());
  shell.publish_status(recorder::RecordingStatus::desktop("Apex", "DP-1"));
  EXPECT_TRUE(state->recording_flag->load());
  EXPECT_EQ(app.tray->tooltip, "Ravlo - ● 正在录制桌面（Apex 所在屏幕）");
  // "kind" first, then the kind's fields in their order, as the pages get them.
  ASSERT_EQ(app.windows.at("settings").emitted.size(), 3u);
  EXPECT_EQ(app.windows.at("settings").emitted[1].second.dump(), R"({"kind":"waiting_choice","game":"Apex"})");
  EXPECT_EQ(app.windows.at("settings").emitted[2].second.dump(),
            R"({"kind":"desktop","from_game":"Apex","monitor_name":"DP-1"})");
}

// No tray was created, yet the status line and the stored status still change, so a missing tray
// skips only the tooltip.
TEST_F(RecorderShellTest, WithoutTrayIconTheStatusLineStillChanges) {
  ravlo::RecorderShell shell(app, state->mic_muted);
  shell.publish_status(recorder::RecordingStatus::idle());
  EXPECT_EQ(state->status_item.text(), "空闲：等待游戏启动");
  EXPECT_EQ(state->status.copy(), recorder::RecordingStatus::idle());
}

// The first argument to wait_for_choice is the session id. Clearing session 2 leaves session 3's
// choice waiting, and only session 3's own id clears it.
TEST_F(RecorderShellTest, WaitingChoiceIsClearedOnlyForItsSession) {
  ravlo::RecorderShell shell(app, state->mic_muted);
  wait_for_choice(3, 1);
  shell.clear_pending_choice_of(2);
  EXPECT_TRUE(state->pending_choice.copy().has_value());
  shell.clear_pending_choice_of(3);
  EXPECT_FALSE(state->pending_choice.copy().has_value());
}

// config.json appears only after a callback returns true. A false return leaves no file, and
// config_snapshot shows the saved path.
TEST_F(RecorderShellTest, SettingsAreWrittenOnlyWhenChanged) {
  ravlo::RecorderShell shell(app, state->mic_muted);
  const auto file = folder / "config.json";
  shell.update_config([](config::Config&) { return false; });
  EXPECT_FALSE(std::filesystem::exists(file));
  shell.update_config([](config::Config& settings) {
    settings.recording = std::filesystem::path("/v/.ravlo-tmp/1");
    return true;
  });
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(shell.config_snapshot().recording, std::filesystem::path("/v/.ravlo-tmp/1"));
}

// bump_popup_generation adds exactly one. request_hide_save_popup returns whether the request
// reached the loop: with no save window it answers true at once, and once loop_gone is set it
// returns false.
TEST_F(RecorderShellTest, SaveWindowRequests) {
  ravlo::RecorderShell shell(app, state->mic_muted);
  const auto before = state->popup_generation.load();
  shell.bump_popup_generation();
  EXPECT_EQ(state->popup_generation.load(), before + 1);

  // No save window: it counts as hidden.
  auto [answer_tx, answer_rx] = common::make_oneshot<bool>();
  ASSERT_TRUE(shell.request_hide_save_popup(std::move(answer_tx)));
  bool hidden = false;
  ASSERT_EQ(answer_rx.try_recv(hidden), common::RecvStatus::Value);
  EXPECT_TRUE(hidden);

  app.loop_gone = true;
  auto [late_tx, late_rx] = common::make_oneshot<bool>();
  EXPECT_FALSE(shell.request_hide_save_popup(std::move(late_tx)));
}

// pages_warm follows every publish. It is true for game, waiting_choice and desktop, false for
// idle, and true again for a new recording after idle. status_text names the step that failed.
TEST_F(RecorderShellTest, PagesAreKeptWarmExactlyWhileSomethingRecords) {
  ravlo::RecorderShell shell(app, state->mic_muted);
  const std::pair<recorder::RecordingStatus, bool> steps[] = {
      {recorder::RecordingStatus::recording_game("Apex"), true},
      {recorder::RecordingStatus::waiting_choice("Apex"), true},
      {recorder::RecordingStatus::desktop("Apex", "DP-1"), true},
      {recorder::RecordingStatus::idle(), false},
      {recorder::RecordingStatus::recording_game("LOL"), true},
      {recorder::RecordingStatus::idle(), false},
  };
  for (const auto& [status, warm] : steps) {
    shell.publish_status(status);
    EXPECT_EQ(app.pages_warm, warm) << recorder::status_text(status);
  }
}

// The loop's own inbox: it records how many releases had run when the loop
// first waited after each step.
class CountingInbox final : public recorder::engine::Inbox {
 public:
  // The inbox holds a reference, so it sees the test's counter as it changes; that counter must
  // outlive the inbox.
  explicit CountingInbox(const int& releases) : releases_(releases) {}
  // Each wait records the current release count and answers Timeout, so one call to the wrapping
  // inbox is one pass of the loop with no message.
  common::RecvStatus wait_until(recorder::engine::Instant, recorder::RecorderMsg&) override {
    releases_at_wait.push_back(releases_);
    return common::RecvStatus::Timeout;
  }
  common::RecvStatus try_take(recorder::RecorderMsg&) override { return common::RecvStatus::Timeout; }
  std::vector<int> releases_at_wait;

 private:
  const int& releases_;
};

// The expected vector traces the rule. The start, the game and the waiting choice see 0. The first
// idle after recording sees 1, and a pass with no new status or a second idle still sees 1.
// Desktop stays at 1 and the idle after it sees 2, so each release runs before the inner wait.
TEST_F(RecorderShellTest, MemoryIsReleasedOnceAfterEachRecordingBeforeTheLoopWaits) {
  ravlo::RecorderShell shell(app, state->mic_muted);
  int releases = 0;
  CountingInbox channel(releases);
  // The release callback only increments the counter, so the counter equals the number of releases
  // run.
  ravlo::MemoryReleasingInbox inbox(channel, shell, [&releases] { ++releases; });
  recorder::RecorderMsg message;
  auto pass = [&](std::optional<recorder::RecordingStatus> status) {
    if (status) shell.publish_status(*status);
    (void)inbox.wait_until(recorder::engine::Instant{}, message);
  };
  pass(recorder::RecordingStatus::idle());  // the start: nothing has been recorded
  pass(recorder::RecordingStatus::recording_game("Apex"));
  pass(recorder::RecordingStatus::waiting_choice("Apex"));
  pass(recorder::RecordingStatus::idle());
  pass(std::nullopt);
  pass(recorder::RecordingStatus::idle());
  pass(recorder::RecordingStatus::desktop("Apex", "DP-1"));
  pass(recorder::RecordingStatus::idle());
  EXPECT_EQ(channel.releases_at_wait, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 2}));
}

}  // namespace
}  // namespace shell_test
