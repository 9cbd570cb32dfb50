/*
 * Tests how capture and sound sources are created and added to the scene. It covers the settings
 * of window and monitor captures, whether an item is fitted or parked, and the method switch. It
 * also covers the checks on source type that run before anything is made, the cleanup when a step
 * fails, and Linux monitor indexes and device settings. Tests use the fixture's Windows types, or
 * the Linux types in LinuxSourcesTest. They read back source settings, updates and scene order.
 */
#include "recorder/capture/sources.h"

#include <fmt/format.h>

#include "capture_fixture.h"
#include "recorder/capture/relay.h"
#include "recorder/capture/targets.h"

namespace recorder::capture {
namespace {

using Settings = std::map<std::string, fake_obs::Value>;

class SourcesTest : public CaptureFixture {};

TEST_F(SourcesTest, AWindowCaptureIsCreatedFittedAndSwitchedToItsMethod) {
  // An existing item shows that the new capture is added above it.
  auto below = add_input_source(context, "monitor_capture", "other", {"monitor_id", std::string("x")});
  auto item = add_window_capture(context, "game-1", "Game:Class:game.exe", false);
  ASSERT_TRUE(item.ok()) << item.error();
  auto* source = fake.source_named("game-1");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->type, "window_capture");
  ASSERT_EQ(source->updates.size(), 1u);
  // The method comes from one update after creation, not from the creation settings.
  EXPECT_EQ(source->updates[0], (Settings{{"method", std::int64_t{2}}}));
  EXPECT_EQ(source->settings, (Settings{{"window", std::string("Game:Class:game.exe")},
                                        {"client_area", true},
                                        {"capture_audio", false},
                                        {"method", std::int64_t{2}}}));
  // The creation settings, in order.
  auto& created = *fake.datas[fake.datas.size() - 3];
  EXPECT_EQ(created.order, (std::vector<std::string>{"window", "client_area", "capture_audio"}));
  EXPECT_EQ(fake.item_of("game-1")->info.bounds_type, OBS_BOUNDS_SCALE_INNER);
  EXPECT_EQ(fake.scene_names(), (std::vector<std::string>{"other", "game-1"}));  // order kept
  // A fitted live capture connects a signal handler.
  EXPECT_TRUE(fake.called("signal_handler_connect"));
}

TEST_F(SourcesTest, APrewarmedMonitorCaptureIsParkedAtTheBottomWithoutAFit) {
  auto above = add_input_source(context, "monitor_capture", "other", {"monitor_id", std::string("x")});
  fake.clear_calls();
  auto item = add_monitor_capture(context, "prewarm-screen-2", "MONITOR#B", true);
  ASSERT_TRUE(item.ok()) << item.error();
  // A prewarmed capture is parked instead of fitted, so no video info is read and no signal
  // handler is connected.
  EXPECT_FALSE(fake.called("obs_get_video_info"));
  EXPECT_FALSE(fake.called("signal_handler_connect"));
  EXPECT_EQ(fake.scene_names().front(), "prewarm-screen-2");
  EXPECT_EQ(fake.item_of("prewarm-screen-2")->info.pos.x, 6016.0f);
  EXPECT_EQ(fake.source_named("prewarm-screen-2")->settings,
            (Settings{{"monitor_id", std::string("MONITOR#B")}, {"method", std::int64_t{2}}}));
}

TEST_F(SourcesTest, AnUnavailableCaptureTypeCreatesNothing) {
  // With no source types known, each add fails at the output flags query. The two queries are the
  // only calls made.
  fake.source_types.clear();
  for (bool window : {true, false}) {
    auto item = window ? add_window_capture(context, "game-1", "w", false)
                       : add_monitor_capture(context, "screen-1", "MONITOR#A", false);
    ASSERT_FALSE(item.ok());
    EXPECT_EQ(item.error(), fmt::format("Source {} is not available. See logs or similar to check why.",
                                        window ? "window_capture" : "monitor_capture"));
  }
  EXPECT_EQ(fake.call_names(), (std::vector<std::string>{"obs_get_source_output_flags", "obs_get_source_output_flags"}));
}

TEST_F(SourcesTest, AFailedMethodUpdateTakesTheItemOutAgain) {
  // Failing the update's data object leaves an item already added to the scene. The add must take
  // it out again.
  fake.fail_nth = {{"obs_data_create", 3}};  // settings, hotkeys, then the update
  auto item = add_window_capture(context, "game-1", "w", false);
  ASSERT_FALSE(item.ok());
  EXPECT_EQ(item.error(), obs::null_pointer_error("Failed to create a settings object"));
  EXPECT_TRUE(fake.scene_names().empty());
}

TEST_F(SourcesTest, InputSourcesCheckTheTypeFirst) {
  // An unknown type is refused before any settings object is made.
  auto unknown = add_input_source(context, "nope_capture", "game-audio-1", {"window", std::string("w")});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "OBS 里没有 nope_capture 这种源");
  EXPECT_FALSE(fake.called("obs_data_create"));

  // A filter type exists but is refused. The message names the type, its kind and the kinds that
  // are allowed.
  auto filter = add_input_source(context, "color_filter", "f", {"k", std::string("v")});
  ASSERT_FALSE(filter.ok());
  EXPECT_NE(filter.error().find("color_filter"), std::string::npos);
  EXPECT_NE(filter.error().find("filter"), std::string::npos);
  EXPECT_NE(filter.error().find("source/input/transition"), std::string::npos);
  EXPECT_FALSE(fake.called("obs_source_create"));

  // Transitions are among the accepted kinds.
  auto transition = add_input_source(context, "fade_transition", "t", {"k", std::string("v")});
  EXPECT_TRUE(transition.ok());
}

TEST_F(SourcesTest, AFailedCreationLeavesTheSceneAsItWasButUsesItsNumber) {
  // The failed creation still uses number 1, and the failed add below uses 2. The later microphone
  // is therefore mic-3.
  fake.fail = {"obs_source_create"};
  auto failed = add_game_audio(context, "Game:Class:game.exe");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), obs::null_pointer_error(""));
  EXPECT_TRUE(fake.scene_names().empty());
  fake.fail.clear();
  fake.fail = {"obs_scene_add"};
  // This attempt makes mic-2 but cannot add it to the scene, so the source is released on the
  // worker.
  ASSERT_FALSE(add_microphone(context, "default").ok());
  (void)runtime->call([] {});  // the release was queued behind
  EXPECT_EQ(fake.live_sources(), 1);  // only the scene's own source is left
  fake.fail.clear();
  ASSERT_TRUE(add_microphone(context, "default").ok());
  EXPECT_EQ(fake.scene_names(), (std::vector<std::string>{"mic-3"}));
  EXPECT_EQ(fake.source_named("mic-3")->settings, (Settings{{"device_id", std::string("default")}}));
}

TEST_F(SourcesTest, NulsAreStrippedFromNamesAndSettings) {
  using namespace std::string_literals;
  // The NUL is dropped from both the name and the setting, giving "mic-1" and "dev".
  ASSERT_TRUE(add_input_source(context, "wasapi_input_capture", "mi\0c-1"s, {"device_id", "de\0v"s}).ok());
  ASSERT_NE(fake.source_named("mic-1"), nullptr);
  EXPECT_EQ(fake.source_named("mic-1")->settings, (Settings{{"device_id", std::string("dev")}}));
}

class LinuxSourcesTest : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    fake_obs::add_linux_types(fake);
    context.types = obs::linux_source_types();
  }
};

TEST_F(LinuxSourcesTest, MonitorCaptureTakesTheMonitorsCurrentIndex) {
  ASSERT_TRUE(add_monitor_capture(context, "screen-1", "MONITOR#B", false).ok());
  // On Linux the screen setting is the monitor's index in the display list, 1 for MONITOR#B, and
  // no method update follows.
  EXPECT_EQ(fake.source_named("screen-1")->settings, (Settings{{"screen", std::int64_t{1}}}));
  EXPECT_TRUE(fake.source_named("screen-1")->updates.empty());  // no method switch here

  displays.erase(displays.begin());  // the first monitor goes: indexes shift
  // Once the first display is removed, MONITOR#B is at index 0 and MONITOR#A is no longer found.
  auto setting = monitor_setting(context, "MONITOR#B");
  ASSERT_TRUE(setting.ok());
  EXPECT_EQ(std::get<std::int64_t>(setting.value().value), 0);
  auto gone = monitor_setting(context, "MONITOR#A");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "找不到游戏所在的显示器");
}

TEST_F(LinuxSourcesTest, MonitorCapturesFollowTheirMonitorsShiftingPosition) {
  // Window 101 gets an identity in the same form the other Linux tests use.
  windows[101] = "101\r\nGame\r\ngame";
  ASSERT_TRUE(retarget_capture(context, state, GameMonitor{22, 101}).ok());
  EXPECT_EQ(fake.source_named("screen-1")->settings.at("screen"), fake_obs::Value(std::int64_t{1}));
  fake.clear_calls();
  ASSERT_TRUE(retarget_capture(context, state, GameMonitor{22, 101}).ok());
  // The index has not changed, so the source is not updated.
  EXPECT_FALSE(fake.called("obs_source_update"));  // still in place

  displays.erase(displays.begin());
  ASSERT_TRUE(retarget_capture(context, state, GameMonitor{22, 101}).ok());
  // MONITOR#B has shifted to index 0, and the capture's screen setting follows it.
  EXPECT_EQ(fake.source_named("screen-1")->settings.at("screen"), fake_obs::Value(std::int64_t{0}));

  // The desktop of a monitor follows it the same way.
  displays.insert(displays.begin(), display("LEFT", "LEFT", 5));
  std::optional<CaptureState> desktop;
  // The desktop capture draws number 3 and sits at index 1, behind the new LEFT display. Once LEFT
  // goes, follow_monitor_index moves it to 0.
  ASSERT_TRUE(add_desktop_screen_source(context, desktop, {"", std::string("MONITOR#B"), 0}).ok());
  EXPECT_EQ(fake.source_named("screen-3")->settings.at("screen"), fake_obs::Value(std::int64_t{1}));
  displays.erase(displays.begin());
  ASSERT_TRUE(follow_monitor_index(context, desktop).ok());
  EXPECT_EQ(fake.source_named("screen-3")->settings.at("screen"), fake_obs::Value(std::int64_t{0}));
  // The desktop items are removed before the test ends.
  remove_capture_items(context, desktop);
}

// The chosen microphone reaches the platform's input capture as its device.
TEST_F(LinuxSourcesTest, TheMicrophoneIsThePlatformsInputCaptureOfTheChosenDevice) {
  struct Case {
    const char* platform;
    obs::SourceTypes types;
    const char* type;
  };
  // The same device string is given to each platform's input type.
  const Case cases[] = {{"windows", obs::windows_source_types(), "wasapi_input_capture"},
                        {"linux", obs::linux_source_types(), "pulse_input_capture"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    context.types = c.types;
    auto mic = add_microphone(context, "alsa_input.usb-mic");
    ASSERT_TRUE(mic.ok()) << mic.error();
    // The last source created is the microphone just added.
    const auto* source = fake.sources.back().get();
    EXPECT_EQ(source->type, c.type);
    EXPECT_EQ(source->settings, (Settings{{"device_id", std::string("alsa_input.usb-mic")}}));
  }
}

TEST_F(LinuxSourcesTest, GameSoundIsTheDefaultOutputAndDoesNotFollowWindows) {
  auto audio = add_game_audio(context, "123\r\nGame\r\ngame");
  ASSERT_TRUE(audio.ok()) << audio.error();
  auto* source = fake.source_named("game-audio-1");
  EXPECT_EQ(source->type, "pulse_output_capture");
  EXPECT_EQ(source->settings, (Settings{{"device_id", std::string("default")}}));
  fake.clear_calls();
  // On Linux the game sound stays on the default output, so retargeting it to another window makes
  // no libobs call.
  ASSERT_TRUE(update_game_audio(context, audio.value(), "456\r\nOther\r\nother").ok());
  EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace recorder::capture
