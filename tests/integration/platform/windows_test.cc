/*
 * Checks the platform window functions against real windows that TestDesktop makes on the private
 * desktop. It covers which top-level windows list_top_windows reports and with what pid, area and
 * title, the topmost-first order and foreground_window after activation, and the capture identity
 * from obs_window_id. It also checks use of these calls from several threads at once. Each test
 * builds windows through the test-desktop helpers, which wait for the window manager, then reads
 * platform results through listed_among, which drops every window the test did not make. The
 * fixture's TestDesktop destroys the windows when the test ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform_test_desktop.h"

namespace {

using platform_test::TestDesktop;
using platform_test::WindowSpec;

class TopWindows : public ::testing::Test {
 protected:
  // Skips outside the test desktop and stops if the fixture's own connection could not open.
  void SetUp() override {
    if (!platform_test::in_test_desktop()) GTEST_SKIP() << "needs the private desktop (scripts/testenv.sh)";
    ASSERT_NE(desktop.display(), nullptr);
  }

  // The listed windows among `ours`, in list order.
  static std::vector<platform::WindowEntry> listed_among(const std::vector<Window>& ours) {
    std::vector<platform::WindowEntry> found;
    for (const platform::WindowEntry& entry : platform::list_top_windows()) {
      // Filtering by handle ignores any other windows on the desktop and keeps the platform's
      // order.
      if (std::find(ours.begin(), ours.end(), entry.hwnd) != ours.end()) found.push_back(entry);
    }
    return found;
  }

  static std::ptrdiff_t position(const std::vector<platform::WindowEntry>& list, Window w) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.hwnd == w; });
    // -1 when absent; callers compare positions only after checking that both windows are listed.
    return it == list.end() ? -1 : it - list.begin();
  }

  TestDesktop desktop;
};

TEST_F(TopWindows, ListsOnlyWindowsAUserCanSee) {
  // One spec is reused, and each changed field is put back afterwards, so every window differs
  // from the default in one way.
  WindowSpec spec;
  spec.title = "Visible Game";
  const Window visible = desktop.create(spec);

  spec.title = "Minimised Game";
  const Window minimised = desktop.create(spec);
  ASSERT_TRUE(desktop.minimise(minimised));

  spec.title = "Legacy Name";
  spec.legacy_name = true;
  const Window legacy = desktop.create(spec);
  spec.legacy_name = false;

  spec.title = "Tiny";
  spec.width = spec.height = 1;
  const Window tiny = desktop.create(spec);
  spec.width = 640, spec.height = 480;

  spec.title = "Dialog";
  spec.transient_for = visible;
  const Window transient = desktop.create(spec);
  spec.transient_for = None;

  spec.title = "Palette";
  spec.type = "_NET_WM_WINDOW_TYPE_UTILITY";
  const Window utility = desktop.create(spec);
  spec.type = "_NET_WM_WINDOW_TYPE_SPLASH";
  const Window splash = desktop.create(spec);
  spec.type = nullptr;

  spec.title = "Tray Popup";
  spec.skip_taskbar = true;
  const Window skip_taskbar = desktop.create(spec);
  spec.skip_taskbar = false;

  spec.title = "Never Shown";
  spec.map = false;
  const Window unmapped = desktop.create(spec);
  spec.map = true;

  // No name property at all, neither WM_NAME nor _NET_WM_NAME.
  spec.title.reset();
  const Window untitled = desktop.create(spec);

  spec.title = "Elsewhere";
  // Desktop 1 keeps this window unmapped; the next one, on all desktops, is shown.
  spec.desktop = 1;
  const Window other_desktop = desktop.create(spec);
  spec.desktop.reset();

  spec.title = "Everywhere";
  spec.desktop = 0xFFFFFFFFUL;
  const Window all_desktops = desktop.create(spec);
  spec.desktop.reset();

  const std::vector<Window> ours = {visible,  minimised, legacy,   tiny,      transient,     utility,     splash,
                                    skip_taskbar, unmapped, untitled, other_desktop, all_desktops};
  const auto listed = listed_among(ours);
  std::vector<Window> listed_handles;
  for (const auto& entry : listed) listed_handles.push_back(entry.hwnd);
  // Both sides are sorted, so the check ignores list order.
  std::sort(listed_handles.begin(), listed_handles.end());
  // Expected in the list: the visible, minimised, WM_NAME-only, 1×1 and all-desktops windows. Left
  // out: transient, utility, splash, skip-taskbar, never mapped, untitled and on another desktop.
  std::vector<Window> expected = {visible, minimised, legacy, tiny, all_desktops};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed_handles, expected);

  for (const auto& entry : listed) {
    EXPECT_EQ(entry.pid, static_cast<std::uint32_t>(::getpid())) << entry.title;
    if (entry.hwnd == tiny) {
      // Area is width times height: 1×1 gives 1, the default 640×480 gives 307200.
      EXPECT_EQ(entry.area, 1);
    } else {
      EXPECT_EQ(entry.area, 640 * 480) << entry.title;
    }
    if (entry.hwnd == legacy) {
      EXPECT_EQ(entry.title, "Legacy Name");
    }
    if (entry.hwnd == minimised) {
      EXPECT_EQ(entry.title, "Minimised Game");
    }
  }
}

TEST_F(TopWindows, TopmostFirstAndTheActiveWindow) {
  WindowSpec spec;
  spec.title = "First";
  const Window first = desktop.create(spec);
  spec.title = "Second";
  const Window second = desktop.create(spec);

  // Activating raises the window, and the list is expected topmost first, so `first` must come
  // before `second`.
  ASSERT_TRUE(desktop.activate(first));
  ASSERT_TRUE(platform_test::eventually([&] {
    const auto list = listed_among({first, second});
    return list.size() == 2 && position(list, first) < position(list, second);
  })) << "raising the first window puts it first";
  // The window manager sets the active window on its own schedule.
  EXPECT_TRUE(platform_test::eventually(
      [&] { return platform::foreground_window() == std::optional<platform::WindowHandle>(first); }));

  ASSERT_TRUE(desktop.activate(second));
  ASSERT_TRUE(platform_test::eventually([&] {
    const auto list = listed_among({first, second});
    return list.size() == 2 && position(list, second) < position(list, first);
  })) << "raising the second window puts it first";
  // The window manager sets the active window on its own schedule.
  EXPECT_TRUE(platform_test::eventually(
      [&] { return platform::foreground_window() == std::optional<platform::WindowHandle>(second); }));

  // An iconified window is expected to stop being the foreground window.
  ASSERT_TRUE(desktop.minimise(second));
  EXPECT_TRUE(platform_test::eventually(
      [&] { return platform::foreground_window() != std::optional<platform::WindowHandle>(second); }));
}

TEST_F(TopWindows, LongTitlesAreCut) {
  WindowSpec spec;
  // 300 characters go in and the first 255 are expected out.
  spec.title = std::string(300, 'x');
  const Window w = desktop.create(spec);
  const auto listed = listed_among({w});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].title, std::string(255, 'x'));
}

TEST_F(TopWindows, CaptureIdentityOfALiveWindowOnly) {
  WindowSpec spec;
  spec.title = "Game: #1";
  spec.instance = "game.exe";
  const Window w = desktop.create(spec);
  // The identity is the decimal handle, the title and the WM_CLASS instance joined with CRLF.
  EXPECT_EQ(platform::obs_window_id(w), std::optional<std::string>(std::to_string(w) + "\r\nGame: #1\r\ngame.exe"));

  desktop.destroy(w);
  // A destroyed window and handle 0 both give no identity, and the destroyed one gives no monitor.
  EXPECT_EQ(platform::obs_window_id(w), std::nullopt);
  EXPECT_EQ(platform::obs_window_id(0), std::nullopt);
  EXPECT_EQ(platform::monitor_of_window(w), std::nullopt);
}

// _NET_WM_NAME is the client's bytes: what is not UTF-8 reads as U+FFFD, the
// same in the list and in the capture identity.
TEST_F(TopWindows, TitlesThatAreNotUtf8ReadAsText) {
  WindowSpec spec;
  // The lone byte 0xE9 is not valid UTF-8 and is expected to come back as one U+FFFD.
  spec.title = "caf\xe9 menu";
  spec.instance = "game.exe";
  const Window w = desktop.create(spec);
  const auto listed = listed_among({w});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].title, "caf\uFFFD menu");
  EXPECT_EQ(platform::obs_window_id(w),
            std::optional<std::string>(std::to_string(w) + "\r\ncaf\uFFFD menu\r\ngame.exe"));
}

TEST_F(TopWindows, SeveralThreadsShareTheConnection) {
  WindowSpec spec;
  spec.title = "Shared";
  const Window w = desktop.create(spec);

  // The recording thread and the UI thread's commands query at the same time.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // 4 threads × 50 rounds × 3 checks, so at most 600 failures can be counted.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (listed_among({w}).size() != 1) ++wrong;
        if (!platform::monitor_of_window(w)) ++wrong;
        // The optional identity is compared with the expected string, so an empty optional counts
        // as wrong.
        if (platform::obs_window_id(w) != std::to_string(w) + "\r\nShared\r\nravlo-test") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
