/*
 * Checks how a window is assigned to one monitor and how a monitor gets a stable handle.
 * nearest_monitor picks the monitor that shares the largest area with the window and breaks ties
 * toward the earlier one. When nothing overlaps, it picks the nearest monitor, and it gives no
 * value when there are no monitors. monitor_handle_for gives a nonzero value that changes with
 * either the name or the geometry.
 */
#include "platform/common/monitor_choice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::ScreenRect;

// Two 1920x1080 monitors side by side, a third one below the second.
const std::vector<ScreenRect> kMonitors = {
    {0, 0, 1920, 1080},
    {1920, 0, 1920, 1080},
    {1920, 1080, 1920, 1080},
};

TEST(NearestMonitor, LargestShareElseNearest) {
  struct Case {
    const char* what;
    ScreenRect window;
    std::size_t expected;
  };
  // Worked split: a window at x=1500 that is 800 wide covers 420 columns of the first monitor and
  // 380 of the second, so it goes to the first. At x=1520 each monitor gets 400 columns, and the
  // tie goes to index 0.
  const Case cases[] = {
      {"inside the first", {100, 100, 800, 600}, 0},
      {"inside the second", {2000, 100, 800, 600}, 1},
      {"mostly on the second", {1820, 100, 800, 600}, 1},
      {"mostly on the first", {1500, 100, 800, 600}, 0},
      {"mostly on the third", {2000, 1000, 800, 600}, 2},
      {"even split goes to the earlier one", {1520, 100, 800, 600}, 0},
      {"off to the left", {-5000, 200, 800, 600}, 0},
      {"off to the right, level with the third", {6000, 1500, 100, 100}, 2},
      {"off below the first", {500, 1500, 100, 100}, 0},
      {"far below, nearer the third", {500, 3000, 100, 100}, 2},
      {"minimised far away", {-32000, -32000, 160, 28}, 0},
      {"zero size inside the second", {2500, 500, 0, 0}, 1},
  };
  // Every case must yield some monitor, including windows that lie far off every screen or have
  // zero size.
  for (const Case& c : cases) {
    const auto chosen = platform::nearest_monitor(c.window, kMonitors);
    ASSERT_TRUE(chosen.has_value()) << c.what;
    EXPECT_EQ(*chosen, c.expected) << c.what;
  }
}

TEST(NearestMonitor, NoneWithoutMonitors) {
  EXPECT_FALSE(platform::nearest_monitor({0, 0, 10, 10}, {}).has_value());
}

TEST(MonitorHandle, SameForSameMonitorDifferentOtherwise) {
  const ScreenRect geometry{1920, 0, 1920, 1080};
  const auto handle = platform::monitor_handle_for("HDMI-1", geometry);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(handle, platform::monitor_handle_for("HDMI-1", geometry));
  EXPECT_NE(handle, platform::monitor_handle_for("HDMI-2", geometry));
  // A change of position alone, or of size alone, must give a different handle for the same name.
  EXPECT_NE(handle, platform::monitor_handle_for("HDMI-1", ScreenRect{0, 0, 1920, 1080}));
  EXPECT_NE(handle, platform::monitor_handle_for("HDMI-1", ScreenRect{1920, 0, 2560, 1440}));
}

}  // namespace
