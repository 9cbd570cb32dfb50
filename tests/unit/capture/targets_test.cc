/*
 * Tests retarget_capture, which points the shared capture state at a game window, a game monitor
 * or a desktop monitor. It updates sources in place where it can and rebuilds them otherwise. It
 * also tests remove_capture_items. Each test follows the source counter and the names it yields,
 * the scene order, the state's kind and target, and the count of fits (video info reads) and
 * updates. The failure cases show which changes stay and which are undone.
 */
#include "recorder/capture/targets.h"

#include "capture_fixture.h"
#include "recorder/capture/sources.h"

namespace recorder::capture {
namespace {

using Settings = std::map<std::string, fake_obs::Value>;

class TargetsTest : public CaptureFixture {
 protected:
};

TEST_F(TargetsTest, TheFirstCaptureOfAProcessIsGameOneWithGameAudioTwo) {
  ASSERT_TRUE(retarget_capture(context, state, GameWindow{101}).ok());
  ASSERT_TRUE(add_microphone(context, "default").ok());
  // A window target makes the video capture first (number 1) and its game audio second (2), so the
  // microphone draws 3.
  EXPECT_EQ(created_names(), (std::vector<std::string>{"game-1", "game-audio-2", "mic-3"}));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, CaptureKind::WindowAndAudio);
  // On Windows the game sound is a process output capture keyed by the window's identity string.
  EXPECT_EQ(fake.source_named("game-audio-2")->type, "wasapi_process_output_capture");
  EXPECT_EQ(fake.source_named("game-audio-2")->settings,
            (Settings{{"window", std::string("Game#3AOne:GameClass:game.exe")}}));
}

TEST_F(TargetsTest, TheSameWindowIsSetAgainInPlace) {
  ASSERT_TRUE(retarget_capture(context, state, GameWindow{101}).ok());
  const int fits_before = fake.call_counts["obs_get_video_info"];
  // Retargeting to the same window draws no number and fits once more. It writes the same window
  // to both sources.
  ASSERT_TRUE(retarget_capture(context, state, GameWindow{101}).ok());
  EXPECT_EQ(context.source_counter, 2u);
  EXPECT_EQ(fake.call_counts["obs_get_video_info"], fits_before + 1);
  const Settings same{{"window", std::string("Game#3AOne:GameClass:game.exe")}};
  EXPECT_EQ(fake.source_named("game-1")->updates.back(), same);
  EXPECT_EQ(fake.source_named("game-audio-2")->updates.back(), same);
}

TEST_F(TargetsTest, AnUnreadableWindowChangesNothingAndDrawsNoNumber) {
  // Window 999 has no identity, so no source is created.
  auto refused = retarget_capture(context, state, GameWindow{999});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "读不到游戏窗口的标题或进程名");
  EXPECT_EQ(context.source_counter, 0u);
  EXPECT_FALSE(state);
}

TEST_F(TargetsTest, AnUnchangedMonitorTargetMakesNoLibobsCall) {
  ASSERT_TRUE(retarget_capture(context, state, GameMonitor{11, 101}).ok());
  EXPECT_EQ(created_names(), (std::vector<std::string>{"screen-1", "game-audio-2"}));
  fake.clear_calls();
  // The same monitor and the same window together make no call at all.
  ASSERT_TRUE(retarget_capture(context, state, GameMonitor{11, 101}).ok());
  EXPECT_TRUE(fake.calls().empty());

  // Window 999 fails with the unreadable-window message, and an empty display list fails with the
  // missing-monitor message.
  auto unreadable = retarget_capture(context, state, GameMonitor{11, 999});
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "读不到游戏窗口的标题或进程名");
  displays.clear();
  auto gone = retarget_capture(context, state, GameMonitor{11, 101});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "找不到游戏所在的显示器");
}

TEST_F(TargetsTest, OnlyTheSoundFollowsANewWindowOnTheSameMonitor) {
  ASSERT_TRUE(retarget_capture(context, state, GameMonitor{11, 101}).ok());
  const auto screen_updates = fake.source_named("screen-1")->updates.size();
  const int fits = fake.call_counts["obs_get_video_info"];
  ASSERT_TRUE(retarget_capture(context, state, GameMonitor{11, 102}).ok());
  // On the same monitor with a new window, the screen is neither updated nor fitted. Only the
  // sound's window changes.
  EXPECT_EQ(fake.source_named("screen-1")->updates.size(), screen_updates);
  EXPECT_EQ(fake.call_counts["obs_get_video_info"], fits);
  EXPECT_EQ(fake.source_named("game-audio-2")->updates.back(),
            (Settings{{"window", std::string("Game Two:GameClass:two.exe")}}));
  EXPECT_EQ(std::get<GameMonitor>(state->target), (GameMonitor{11, 102}));

  // Another monitor: the capture is pointed at it and fitted again.
  ASSERT_TRUE(retarget_capture(context, state, GameMonitor{22, 102}).ok());
  EXPECT_EQ(fake.source_named("screen-1")->updates.back(), (Settings{{"monitor_id", std::string("MONITOR#B")}}));
  EXPECT_EQ(fake.call_counts["obs_get_video_info"], fits + 1);
  EXPECT_EQ(context.source_counter, 2u);
  // The capture remembers its new monitor: the same target again changes nothing.
  EXPECT_EQ(std::get<GameMonitor>(state->target), (GameMonitor{22, 102}));
  fake.clear_calls();
  ASSERT_TRUE(retarget_capture(context, state, GameMonitor{22, 102}).ok());
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(TargetsTest, AMonitorCaptureRetargetedToAWindowIsRebuilt) {
  ASSERT_TRUE(retarget_capture(context, state, GameMonitor{11, 101}).ok());
  // A monitor capture cannot become a window capture in place, so both old items go and numbers 3
  // and 4 are drawn.
  ASSERT_TRUE(retarget_capture(context, state, GameWindow{102}).ok());
  EXPECT_EQ(fake.scene_names(), (std::vector<std::string>{"game-3", "game-audio-4"}));
  EXPECT_EQ(state->kind, CaptureKind::WindowAndAudio);
  EXPECT_EQ(std::get<GameWindow>(state->target), GameWindow{102});
}

TEST_F(TargetsTest, WhenTheNewSoundFailsTheOldCaptureStays) {
  ASSERT_TRUE(retarget_capture(context, state, GameWindow{101}).ok());
  // The second creation in this call is the sound, and it fails after the screen has been made and
  // added.
  fake.fail_nth = {{"obs_source_create", fake.call_counts["obs_source_create"] + 2}};  // video, then sound
  auto failed = retarget_capture(context, state, GameMonitor{22, 102});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(fake.scene_names(), (std::vector<std::string>{"game-1", "game-audio-2"}));
  // items[2] is screen-3, the item made by the failed attempt.
  EXPECT_EQ(fake.items[2]->removals, 1);  // screen-3 went again
  EXPECT_EQ(state->kind, CaptureKind::WindowAndAudio);
  EXPECT_EQ(std::get<GameWindow>(state->target), GameWindow{101});
  // The numbers of the failed attempt are used up.
  ASSERT_TRUE(add_microphone(context, "default").ok());
  // The failed attempt used numbers 3 and 4, so the microphone becomes number 5.
  EXPECT_NE(fake.source_named("mic-5"), nullptr);
}

TEST_F(TargetsTest, AnInPlaceUpdateIsNotUndone) {
  ASSERT_TRUE(retarget_capture(context, state, GameWindow{101}).ok());
  fake.fail = {"obs_get_video_info"};
  // With fits failing, the window capture is already switched to window 102 and keeps it. The
  // sound and the state stay on window 101.
  ASSERT_FALSE(retarget_capture(context, state, GameWindow{102}).ok());
  EXPECT_EQ(fake.source_named("game-1")->settings.at("window"), fake_obs::Value(std::string("Game Two:GameClass:two.exe")));
  EXPECT_EQ(fake.source_named("game-audio-2")->settings.at("window"),
            fake_obs::Value(std::string("Game#3AOne:GameClass:game.exe")));
  EXPECT_EQ(std::get<GameWindow>(state->target), GameWindow{101});
}

TEST_F(TargetsTest, ADesktopCaptureRetargetedToItsMonitorGetsANewScreen) {
  ASSERT_TRUE(retarget_capture(context, state, DesktopMonitor{"\\\\.\\DISPLAY1", std::string("MONITOR#A"), 11}).ok());
  EXPECT_EQ(state->kind, CaptureKind::DesktopOnly);
  // The desktop's screen-1 goes, and a new screen-2 comes with game-audio-3.
  ASSERT_TRUE(retarget_capture(context, state, GameMonitor{11, 101}).ok());
  EXPECT_EQ(fake.scene_names(), (std::vector<std::string>{"screen-2", "game-audio-3"}));
  EXPECT_EQ(state->kind, CaptureKind::MonitorAndAudio);
}

TEST_F(TargetsTest, RemovingTheCaptureEmptiesTheStateAndTheScene) {
  ASSERT_TRUE(retarget_capture(context, state, GameWindow{101}).ok());
  remove_capture_items(context, state);
  EXPECT_FALSE(state);
  EXPECT_TRUE(fake.scene_names().empty());
  remove_capture_items(context, state);  // empty already: nothing happens
}

}  // namespace
}  // namespace recorder::capture
