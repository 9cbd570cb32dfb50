// The window list, the foreground window, window identities and monitors on
// the Wine desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "desktop.h"
#include "platform/platform.h"

namespace {

using win32_test::TestWindow;
using win32_test::wait_until;

// Takes a new list on every call, so each check sees the desktop as it is now; nullopt when no
// entry has this handle.
std::optional<platform::WindowEntry> listed(const TestWindow& window) {
  for (const auto& entry : platform::list_top_windows()) {
    if (entry.hwnd == window.handle()) return entry;
  }
  return std::nullopt;
}

// Options with only the title set; every other field keeps its default.
TestWindow::Options titled(const wchar_t* title) {
  TestWindow::Options options;
  options.title = title;
  return options;
}

// The first four windows must appear in the list, and the hidden, tool, owned and untitled ones
// must not.
TEST(TopWindows, ListsWhatAUserSeesAndSkipsTheRest) {
  TestWindow visible(titled(L"Visible game"));
  TestWindow chinese(titled(L"三角洲行动 🎮"));
  TestWindow::Options tiny = titled(L"x");
  tiny.width = 1;
  tiny.height = 1;
  TestWindow one_pixel(tiny);
  TestWindow::Options minimised_options = titled(L"Minimised game");
  minimised_options.show = SW_SHOWMINNOACTIVE;
  TestWindow minimised(minimised_options);

  TestWindow::Options hidden_options = titled(L"Hidden");
  hidden_options.show = SW_HIDE;
  TestWindow hidden(hidden_options);
  TestWindow::Options tool_options = titled(L"Tool");
  tool_options.ex_style = WS_EX_TOOLWINDOW;
  TestWindow tool(tool_options);
  TestWindow::Options owned_options = titled(L"Owned");
  owned_options.owner = visible.hwnd();
  TestWindow owned(owned_options);
  TestWindow untitled(titled(L""));
  for (const TestWindow* window : {&visible, &chinese, &one_pixel, &minimised, &hidden, &tool, &owned, &untitled}) {
    ASSERT_NE(window->hwnd(), nullptr);
  }

  // New windows may not be listed at once, so the test waits until all three expected ones appear.
  ASSERT_TRUE(wait_until([&] { return listed(visible) && listed(chinese) && listed(minimised); }));
  const auto plain = listed(visible);
  EXPECT_EQ(plain->title, "Visible game");
  EXPECT_EQ(plain->pid, GetCurrentProcessId());
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(visible.hwnd(), &rect));
  // The area is width times height computed in 64 bits, e.g. an 800 by 600 window gives 480000.
  EXPECT_EQ(plain->area, static_cast<std::int64_t>(rect.right - rect.left) * (rect.bottom - rect.top));
  EXPECT_EQ(listed(chinese)->title, "三角洲行动 🎮");

  // Windows clamps a 1x1 request to its minimum track size; whatever the
  // rectangle became, a positive area is listed with that area.
  ASSERT_TRUE(GetWindowRect(one_pixel.hwnd(), &rect));
  // The clamped one-pixel window is still listed, with the area of the rectangle it really got.
  const auto small = listed(one_pixel);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->area, static_cast<std::int64_t>(rect.right - rect.left) * (rect.bottom - rect.top));

  EXPECT_FALSE(listed(hidden));
  EXPECT_FALSE(listed(tool));
  EXPECT_FALSE(listed(owned));
  EXPECT_FALSE(listed(untitled));

  // Hidden after being listed: gone from the next list once the flush returns.
  ShowWindow(visible.hwnd(), SW_HIDE);
  // Listing again only after the flush, so the hidden state is in place when the list is taken.
  platform::dwm_flush();
  EXPECT_FALSE(listed(visible));
}

TEST(TopWindows, CutsLongTitlesTo255Units) {
  // 254 letters put the emoji's surrogate pair at units 255 and 256, so a cut at 255 keeps only
  // its first half, which comes back as the UTF-8 replacement character.
  std::wstring long_title(254, L'a');
  long_title += L"😀";  // the pair straddles the 255th unit
  TestWindow window(titled(long_title.c_str()));
  ASSERT_TRUE(wait_until([&] { return listed(window).has_value(); }));
  const std::string title = listed(window)->title;
  EXPECT_EQ(title, std::string(254, 'a') + "\xEF\xBF\xBD");
}

TEST(ForegroundWindow, IsTheActiveWindowAndNoneWhenMinimised) {
  TestWindow window(titled(L"Foreground"));
  SetForegroundWindow(window.hwnd());
  ASSERT_TRUE(wait_until([&] { return platform::foreground_window() == window.handle(); }))
      << "the foreground window never became the test's window";
  // Once minimised, the window must not be reported as the foreground one.
  ShowWindow(window.hwnd(), SW_MINIMIZE);
  ASSERT_TRUE(wait_until([&] { return IsIconic(window.hwnd()) != FALSE; }));
  const auto foreground = platform::foreground_window();
  EXPECT_NE(foreground, window.handle());
  // If the system still reports the minimised window as foreground, the function gives nothing at
  // all rather than some other window.
  if (GetForegroundWindow() == window.hwnd()) {
    EXPECT_FALSE(foreground.has_value());
  }
}

TEST(ObsWindowId, TitleClassAndExecutableEscaped) {
  // The title's '#' and ':' are escaped, ':' becoming "#3A", so only the two separators between
  // title, class and executable name remain as plain ':'.
  TestWindow window(titled(L"a#b:c"));
  const auto id = platform::obs_window_id(window.handle());
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "a#22b#3Ac:RavloTestWindow:" + win32_test::own_exe_name());

  HWND gone = nullptr;
  {
    // The window is destroyed at the end of this scope, so the stale handle it leaves must give no
    // id.
    TestWindow closed(titled(L"Closed"));
    gone = closed.hwnd();
  }
  EXPECT_FALSE(platform::obs_window_id(reinterpret_cast<std::uintptr_t>(gone)).has_value());
}

TEST(Monitors, WindowMonitorMatchesTheMonitorList) {
  TestWindow window(titled(L"On a monitor"));
  // The monitor found for the window must agree with the monitor list entry that has the same
  // handle.
  const auto info = platform::monitor_of_window(window.handle());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->device_name.rfind("\\\\.\\DISPLAY", 0), 0u) << info->device_name;
  ASSERT_TRUE(info->device_id.has_value());
  EXPECT_FALSE(info->device_id->empty());
  // Looking up the device name on its own gives the same device id as the window's monitor.
  EXPECT_EQ(platform::monitor_device_id(info->device_name), info->device_id);
  // The private desktop's screen.
  EXPECT_EQ(info->width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
  EXPECT_EQ(info->height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));

  const auto monitors = platform::list_monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  const auto same = std::find_if(monitors->begin(), monitors->end(),
                                 [&](const platform::DisplayInfo& d) { return d.handle == info->handle; });
  ASSERT_NE(same, monitors->end());
  EXPECT_EQ(same->device_name, info->device_name);
  EXPECT_EQ(same->device_id, info->device_id);
  EXPECT_EQ(same->width, info->width);
  EXPECT_EQ(same->height, info->height);
  // The index of each monitor is its position in the list.
  EXPECT_EQ(same->index, static_cast<std::uint32_t>(same - monitors->begin()));
  // Exactly one monitor in the list is primary.
  EXPECT_EQ(std::count_if(monitors->begin(), monitors->end(), [](const auto& d) { return d.primary; }), 1);
}

TEST(Monitors, NothingForWindowsAndNamesThatDoNotExist) {
  HWND gone = nullptr;
  {
    TestWindow closed(titled(L"Closed"));
    gone = closed.hwnd();
  }
  // A destroyed window's handle, an empty name and a display name that does not exist all give
  // nothing.
  EXPECT_FALSE(platform::monitor_of_window(reinterpret_cast<std::uintptr_t>(gone)).has_value());
  EXPECT_FALSE(platform::monitor_device_id("").has_value());
  EXPECT_FALSE(platform::monitor_device_id("\\\\.\\DISPLAY99").has_value());
}

}  // namespace
