/*
 * Tests finding a monitor by its handle and by its device identity, the rule for a monitor's id,
 * and the probe and mute calls that run through the runtime. Every test starts from the fixture's
 * two displays, with handles 11 and 22. Tests reach the failure paths by changing the display
 * list, setting display_error or shutting the runtime down. ProbeTest adds one video item named
 * "video" so probe_frame has a source to read.
 */
#include "capture_fixture.h"
#include "recorder/capture/monitors.h"
#include "recorder/capture/probe.h"
#include "recorder/capture/sources.h"

namespace recorder::capture {
namespace {

class MonitorsTest : public CaptureFixture {};

TEST_F(MonitorsTest, AGameMonitorIsFoundByItsHandle) {
  // Handle 22 belongs to the second display. Handle 33 matches no display and gives the
  // missing-monitor message.
  auto second = find_game_monitor(context, 22);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().device_name, "\\\\.\\DISPLAY2");
  EXPECT_EQ(second.value().device_id, "MONITOR#B");
  auto missing = find_game_monitor(context, 33);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "找不到游戏所在的显示器");
  // When the display lookup itself fails, the caller gets that error under a prefix instead of the
  // missing-monitor message.
  display_error = "no displays";
  auto broken = find_game_monitor(context, 22);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "Display info error: no displays");
}

TEST_F(MonitorsTest, TheOriginalMonitorIsFoundByItsDeviceIdAlone) {
  struct Case {
    std::optional<std::string> id;
    bool found;
  };
  // Only an exact, non-empty device id matches. Absent, empty and lowercase ids are all refused,
  // so the match is case-sensitive.
  for (const Case& c : {Case{std::nullopt, false}, Case{std::string(""), false}, Case{std::string("monitor#b"), false},
                        Case{std::string("MONITOR#B"), true}}) {
    // Same name and handle as the second display: they play no part.
    auto entry = find_original_game_monitor(context, {"\\\\.\\DISPLAY2", c.id, 22});
    EXPECT_EQ(entry.ok(), c.found) << c.id.value_or("(none)");
    if (!entry.ok()) {
      EXPECT_EQ(entry.error(), "找不到原游戏所在的显示器");
    }
  }
  // Renumbered: the monitor is now DISPLAY1 with another handle.
  displays = {display("\\\\.\\DISPLAY1", "MONITOR#B", 77)};
  // The stored identity still says DISPLAY2 and handle 22, yet the device id finds the monitor
  // under its new name and handle 77.
  auto moved = find_original_game_monitor(context, {"\\\\.\\DISPLAY2", std::string("MONITOR#B"), 22});
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved.value().device_name, "\\\\.\\DISPLAY1");
  EXPECT_EQ(moved.value().handle, 77u);
  displays.clear();  // unplugged
  EXPECT_FALSE(find_original_game_monitor(context, {"x", std::string("MONITOR#B"), 22}).ok());
}

TEST_F(MonitorsTest, TheMonitorIdIsTheDeviceIdElseTheName) {
  // An empty device id counts as absent, so the device name is used instead.
  EXPECT_EQ(monitor_id_of({"\\\\.\\DISPLAY1", std::string("MONITOR#A"), 1, {}}), "MONITOR#A");
  EXPECT_EQ(monitor_id_of({"\\\\.\\DISPLAY1", std::string(""), 1, {}}), "\\\\.\\DISPLAY1");
  EXPECT_EQ(monitor_id_of({"\\\\.\\DISPLAY1", std::nullopt, 1, {}}), "\\\\.\\DISPLAY1");
  EXPECT_EQ(desktop_health_failure_name(DesktopHealthFailure::MonitorMissing), "MonitorMissing");
  EXPECT_EQ(desktop_health_failure_name(DesktopHealthFailure::NoFrame), "NoFrame");
}

class ProbeTest : public CaptureFixture {
 protected:
  // A WindowAndAudio state gets a window capture and every other kind gets a monitor capture. Both
  // are named "video" so tests can look up the source.
  CaptureState state_with(CaptureKind kind) {
    auto item = add_input_source(context, kind == CaptureKind::WindowAndAudio ? "window_capture" : "monitor_capture",
                                 "video", {"k", std::string("v")});
    return CaptureState{GameWindow{101}, kind, item.value(), std::nullopt};
  }
};

TEST_F(ProbeTest, AFrameNeedsAShowingSourceWithASize) {
  struct Case {
    bool showing;
    std::uint32_t width, height;
    bool frame;
  };
  std::optional<CaptureState> state = state_with(CaptureKind::DesktopOnly);
  auto* source = fake.source_named("video");
  // A frame needs a showing source with a nonzero width and height. A zero in either size, or a
  // hidden source, reads as no frame.
  for (const Case& c : {Case{true, 1920, 1080, true}, Case{true, 0, 1080, false}, Case{true, 1920, 0, false},
                        Case{false, 1920, 1080, false}}) {
    source->showing = c.showing;
    source->width = c.width;
    source->height = c.height;
    EXPECT_EQ(probe_frame(state), c.frame);
  }
  // One job, the size read inside the graphics context.
  auto names = fake.call_names();
  auto enter = std::find(names.begin(), names.end(), "obs_enter_graphics");
  ASSERT_NE(enter, names.end());
  // Comparing the five calls from the first enter shows that no other call runs between them.
  EXPECT_EQ(std::vector<std::string>(enter, enter + 5),
            (std::vector<std::string>{"obs_enter_graphics", "obs_source_showing", "obs_source_get_width",
                                      "obs_source_get_height", "obs_leave_graphics"}));
}

TEST_F(ProbeTest, NoCaptureOrNoWorkerReadsAsNoFrame) {
  fake.clear_calls();
  // An empty state returns false before any libobs call is made.
  EXPECT_FALSE(probe_frame(std::nullopt));
  EXPECT_TRUE(fake.calls().empty());
  std::optional<CaptureState> state = state_with(CaptureKind::WindowAndAudio);
  EXPECT_TRUE(probe_frame(state));
  // After shutdown the probe reports no frame rather than an error.
  runtime->shutdown();
  EXPECT_FALSE(probe_frame(state));
}

TEST_F(ProbeTest, OnlyASoundSourceCanBeMuted) {
  auto video = add_input_source(context, "monitor_capture", "screen-1", {"k", std::string("v")});
  auto mic = add_microphone(context, "default");
  // A source without audio is refused, and its mute flag stays unset.
  auto refused = set_source_muted(video.value(), true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "source 'screen-1' does not expose OBS_SOURCE_AUDIO");
  EXPECT_FALSE(fake.source_named("screen-1")->muted.has_value());
  ASSERT_TRUE(set_source_muted(mic.value(), true).ok());
  // Muting a source that is already muted succeeds again.
  ASSERT_TRUE(set_source_muted(mic.value(), true).ok());
  EXPECT_EQ(fake.source_named("mic-1")->muted, true);
  runtime->shutdown();
  // Once the runtime has stopped, muting fails with the runtime channel error.
  auto stopped = set_source_muted(mic.value(), false);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "Runtime channel error: OBS actor is shutting down or stopped");
}

}  // namespace
}  // namespace recorder::capture
