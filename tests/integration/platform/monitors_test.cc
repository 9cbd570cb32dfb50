/*
 * Integration tests of monitor listing and of the window-to-monitor lookup, run against RandR
 * monitors on the test desktop's Xvfb screen. SetUp splits the screen into two 960-pixel monitors
 * with XRRSetMonitor and waits until the platform's listing reports both. It records each name in
 * `added`, and TearDown deletes the monitors from last to first. A test that removes one itself
 * goes through remove_monitor, so teardown never deletes it twice. The checks compare the
 * platform's view with what the server returns from XRRGetMonitors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform_test_desktop.h"

namespace {

using platform_test::TestDesktop;
using platform_test::WindowSpec;

// Splits the one Xvfb screen into two RandR monitors, LEFT (which takes over
// the real output) and RIGHT, and puts the screen back afterwards: the other
// suites on this desktop expect one monitor.
class Monitors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform_test::in_test_desktop()) GTEST_SKIP() << "needs the private desktop (scripts/testenv.sh)";
    ASSERT_NE(desktop.display(), nullptr);
    XRRScreenResources* resources = XRRGetScreenResources(desktop.display(), desktop.root());
    ASSERT_NE(resources, nullptr);
    ASSERT_GT(resources->noutput, 0);
    // Only the id of the first output is kept, because the resources are freed on the next line.
    const RROutput output = resources->outputs[0];
    XRRFreeScreenResources(resources);
    add_monitor("LEFT", 0, 960, output);
    add_monitor("RIGHT", 960, 960, None);
    // Tests begin only once the platform's own listing shows both monitors, not merely once this
    // connection sent them.
    ASSERT_TRUE(platform_test::eventually([] {
      const auto list = platform::list_monitors();
      return list.ok() && list->size() == 2;
    }));
  }

  void TearDown() override {
    // Without a display no monitor was added, and every X call below would need one.
    if (desktop.display() == nullptr) return;
    while (!added.empty()) remove_monitor(added.back());
  }

  void add_monitor(const char* name, int x, int width, RROutput output) {
    // Room for one output is allocated only when one is given, since RIGHT has none.
    XRRMonitorInfo* monitor = XRRAllocateMonitor(desktop.display(), output != None ? 1 : 0);
    monitor->name = desktop.atom(name);
    monitor->x = x;
    monitor->y = 0;
    monitor->width = width;
    monitor->height = 1080;
    // At 4 px per mm on both axes, 960 px gives 240 mm and 1080 px gives 270 mm.
    monitor->mwidth = width / 4;
    monitor->mheight = 270;
    if (output != None) monitor->outputs[0] = output;
    XRRSetMonitor(desktop.display(), desktop.root(), monitor);
    XRRFreeMonitors(monitor);
    // Waits until the server has processed the request, so later queries see the monitor.
    XSync(desktop.display(), False);
    added.push_back(name);
  }

  void remove_monitor(const std::string& name) {
    XRRDeleteMonitor(desktop.display(), desktop.root(), desktop.atom(name.c_str()));
    XSync(desktop.display(), False);
    // Drops every entry with this name, so the loop in TearDown always shrinks and ends.
    added.erase(std::remove(added.begin(), added.end(), name), added.end());
  }

  static const platform::DisplayInfo* find(const std::vector<platform::DisplayInfo>& list, const std::string& name) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& m) { return m.device_name == name; });
    return it == list.end() ? nullptr : &*it;
  }

  TestDesktop desktop;
  std::vector<std::string> added;
};

TEST_F(Monitors, ListsRandrMonitorsInServerOrder) {
  const auto list = platform::list_monitors();
  ASSERT_TRUE(list.ok()) << list.error();

  // The order libobs's xshm_input counts by is the server's.
  int count = 0;
  // True asks only for active monitors; count receives how many are returned.
  XRRMonitorInfo* server = XRRGetMonitors(desktop.display(), desktop.root(), True, &count);
  ASSERT_EQ(list->size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    char* name = XGetAtomName(desktop.display(), server[i].name);
    EXPECT_EQ((*list)[i].device_name, name);
    EXPECT_EQ((*list)[i].index, static_cast<std::uint32_t>(i));
    // The atom name is allocated by Xlib and must be freed with XFree.
    XFree(name);
  }
  XRRFreeMonitors(server);

  const auto* left = find(*list, "LEFT");
  const auto* right = find(*list, "RIGHT");
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->x, 0);
  EXPECT_EQ(right->x, 960);
  EXPECT_EQ(right->y, 0);
  EXPECT_EQ(right->width, 960u);
  EXPECT_EQ(right->height, 1080u);
  EXPECT_NE(left->handle, right->handle);
  // An index from the first listing must still select the same monitor, with the same handle, in a
  // fresh listing.
  EXPECT_EQ(platform::list_monitors()->at(right->index).handle, right->handle) << "handles stay while nothing changes";
}

TEST_F(Monitors, WindowGetsTheMonitorWithItsLargestShare) {
  const auto list = platform::list_monitors();
  ASSERT_TRUE(list.ok()) << list.error();

  WindowSpec spec;
  spec.title = "Right Game";
  // Spans x 1100 to 1500, which lies wholly inside RIGHT's range of 960 to 1920.
  spec.x = 1100;
  spec.y = 100;
  spec.width = 400;
  spec.height = 300;
  const Window right_window = desktop.create(spec);
  spec.title = "Mostly Left";
  spec.x = 500;
  spec.width = 600;  // 460 px on LEFT, about 140 on RIGHT
  const Window left_window = desktop.create(spec);

  const auto right = platform::monitor_of_window(right_window);
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(right->device_name, "RIGHT");
  EXPECT_EQ(right->device_id, std::optional<std::string>("RIGHT"));
  EXPECT_EQ(right->width, 960u);
  EXPECT_EQ(right->height, 1080u);
  EXPECT_EQ(right->handle, find(*list, "RIGHT")->handle);

  const auto left = platform::monitor_of_window(left_window);
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->device_name, "LEFT");
}

TEST_F(Monitors, DeviceIdOnlyForCurrentMonitors) {
  // Names are answered only for monitors the server lists right now.
  EXPECT_EQ(platform::monitor_device_id("RIGHT"), std::optional<std::string>("RIGHT"));
  EXPECT_EQ(platform::monitor_device_id("HDMI-9"), std::nullopt);
  EXPECT_EQ(platform::monitor_device_id(""), std::nullopt);

  // Removed through the fixture so that `added` forgets it too.
  remove_monitor("RIGHT");
  EXPECT_EQ(platform::monitor_device_id("RIGHT"), std::nullopt) << "an unplugged monitor is gone";
}

}  // namespace
