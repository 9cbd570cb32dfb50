// Windows by label and posted tasks of the Win32 framework backend.
#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.h"

namespace {

using framework::RunEvent;
using framework::WindowConfig;
using framework::WindowEvent;
using framework::WindowEventKind;
using win32_test::AppFixture;
using win32_test::wait_until;

// The minimum size is below the requested size, so the requested 640 by 480 is what the window
// gets.
WindowConfig plain_window(const std::string& label) {
  WindowConfig config;
  config.label = label;
  config.title = "Ravlo 设置";
  config.width = 640;
  config.height = 480;
  config.min_width = 600;
  config.min_height = 400;
  return config;
}

std::wstring window_title(HWND hwnd) {
  wchar_t buffer[256] = {};
  const int length = GetWindowTextW(hwnd, buffer, 256);
  // Only the returned length is kept; a title longer than 255 characters would be cut.
  return std::wstring(buffer, static_cast<std::size_t>(length));
}

TEST(Win32Windows, AreBuiltHiddenAndFollowShowHideAndMinimiseByLabel) {
  AppFixture fixture;
  auto& app = fixture.app();
  ASSERT_TRUE(app.create_window(plain_window("settings")).ok());
  EXPECT_FALSE(app.create_window(plain_window("settings")).ok()) << "one window per label";
  EXPECT_TRUE(app.has_window("settings"));
  EXPECT_EQ(app.window_labels(), std::vector<std::string>{"settings"});
  HWND hwnd = app.window_handle("settings");
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(window_title(hwnd), L"Ravlo 设置");
  // The client rectangle is compared with width and height, so those values size the client area,
  // not the outer frame.
  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right - client.left, 640);
  EXPECT_EQ(client.bottom - client.top, 480);

  // A window starts hidden, and set_focus fails until it is shown.
  EXPECT_FALSE(app.is_visible("settings").value());
  EXPECT_FALSE(app.set_focus("settings").ok()) << "a hidden window takes no focus";
  ASSERT_TRUE(app.show("settings").ok());
  EXPECT_TRUE(app.is_visible("settings").value());
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_TRUE(app.set_focus("settings").ok());

  ASSERT_TRUE(app.minimize("settings").ok());
  // The iconic state is awaited while messages are pumped instead of being read at once after
  // minimize.
  EXPECT_TRUE(wait_until([&] { return IsIconic(hwnd) != FALSE; }));
  ASSERT_TRUE(app.unminimize("settings").ok());
  EXPECT_TRUE(wait_until([&] { return IsIconic(hwnd) == FALSE; }));

  // hide_until_gone may wait up to ten seconds; a true value means the window is no longer shown.
  auto gone = app.hide_until_gone("settings", std::chrono::seconds(10));
  ASSERT_TRUE(gone.ok());
  EXPECT_TRUE(gone.value());
  EXPECT_FALSE(app.is_visible("settings").value());

  // An unknown label and the empty label both fail for every operation.
  for (const char* missing : {"save", ""}) {
    EXPECT_FALSE(app.show(missing).ok());
    EXPECT_FALSE(app.hide(missing).ok());
    EXPECT_FALSE(app.is_visible(missing).ok());
    EXPECT_FALSE(app.close(missing).ok());
  }
}

TEST(Win32Windows, CloseRunsTheListenersWhichMayKeepTheWindow) {
  AppFixture fixture(/*keep_running=*/true);
  auto& app = fixture.app();
  ASSERT_TRUE(app.create_window(plain_window("settings")).ok());
  ASSERT_TRUE(app.create_window(plain_window("save")).ok());
  std::vector<WindowEventKind> seen;
  bool keep = true;
  // The listener reads keep at each call, so the same listener first keeps the window and later
  // lets it close.
  ASSERT_TRUE(app.add_window_listener("settings", [&](WindowEvent& event) {
                   seen.push_back(event.kind);
                   if (event.kind == WindowEventKind::CloseRequested) event.prevent_close = keep;
                 }).ok());

  // The close button of the system menu sends WM_CLOSE: the same path.
  SendMessageW(app.window_handle("settings"), WM_CLOSE, 0, 0);
  EXPECT_TRUE(app.has_window("settings"));
  // Both the WM_CLOSE and close() reach the listener, which is why CloseRequested is counted twice
  // while the window survives.
  ASSERT_TRUE(app.close("settings").ok());
  EXPECT_TRUE(app.has_window("settings"));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), WindowEventKind::CloseRequested), 2);

  keep = false;
  // Taken before the close, because afterwards the label no longer maps to a window.
  HWND hwnd = app.window_handle("settings");
  ASSERT_TRUE(app.close("settings").ok());
  EXPECT_FALSE(app.has_window("settings"));
  EXPECT_FALSE(IsWindow(hwnd));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), WindowEventKind::Destroyed);
  // No run event yet, since the save window is still open.
  EXPECT_TRUE(fixture.run_events().empty()) << "another window is still there";

  // The last window gone asks to exit without a code; the program refuses.
  SendMessageW(app.window_handle("save"), WM_CLOSE, 0, 0);
  // The fixture sets prevent_exit on this codeless request, so only ExitRequested is recorded and
  // no Exit follows.
  EXPECT_FALSE(app.has_window("save"));
  ASSERT_EQ(fixture.run_events().size(), 1u);
  EXPECT_EQ(fixture.run_events()[0].kind, RunEvent::Kind::ExitRequested);
  EXPECT_FALSE(fixture.run_events()[0].exit_code.has_value());
  // Still alive: the label can be opened again.
  EXPECT_TRUE(app.create_window(plain_window("save")).ok());
}

// A window with a page fails; the error names the page, and nothing is left behind: no label, no
// window with that class and title, no run event.
TEST(Win32Windows, APageWindowFailsNamingWebView2AndLeavesNoWindow) {
  AppFixture fixture;
  auto& app = fixture.app();
  WindowConfig config = plain_window("settings");
  config.page = "settings.html";
  config.visible = true;
  auto built = app.create_window(config);
  ASSERT_FALSE(built.ok());
  EXPECT_NE(built.error().find("WebView2"), std::string::npos) << built.error();
  EXPECT_NE(built.error().find("settings.html"), std::string::npos) << built.error();
  EXPECT_FALSE(app.has_window("settings"));
  EXPECT_EQ(FindWindowW(L"RavloWindow", L"Ravlo 设置"), nullptr) << "no empty window on the screen";
  EXPECT_TRUE(fixture.run_events().empty()) << "a window never built does not end the program";
}

TEST(Win32Tasks, RunAtOnceOnTheUiThreadAndInOrderFromOthers) {
  AppFixture fixture;
  auto& app = fixture.app();
  bool ran_inline = false;
  // Posting from the UI thread runs the task before post returns.
  ASSERT_TRUE(app.post([&] { ran_inline = true; }).ok());
  EXPECT_TRUE(ran_inline);

  std::vector<int> order;
  // The 200 tasks posted from another thread do not run until this thread pumps, and then they run
  // in the order posted.
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i) {
      (void)app.post([&order, i] { order.push_back(i); });
    }
  });
  poster.join();
  EXPECT_TRUE(order.empty()) << "tasks from other threads wait for the loop";
  ASSERT_TRUE(wait_until([&] { return order.size() == 200; }));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);

  std::optional<common::Result<std::thread::id>> answer;
  // post_and_wait blocks the waiter until the task has run here, so the answer is this thread's
  // id; wait_until pumps so the task can run.
  std::thread waiter([&] { answer = app.post_and_wait<std::thread::id>([] { return std::this_thread::get_id(); }); });
  ASSERT_TRUE(wait_until([&] { return answer.has_value(); }));
  waiter.join();
  ASSERT_TRUE(answer->ok());
  EXPECT_EQ(answer->value(), std::this_thread::get_id());
}

TEST(Win32Tasks, ExitEndsTheLoopWithItsCodeAndLaterPostsFail) {
  framework::AppConfig config;
  std::vector<RunEvent::Kind> kinds;
  // The exit comes from a detached thread after setup returns, so run_loop must take an exit from
  // another thread and return its code, here 7.
  config.setup = [](framework::App& app) -> common::Status {
    std::thread([&app] { app.exit(7); }).detach();
    return {};
  };
  config.on_run_event = [&](framework::App&, RunEvent& event) { kinds.push_back(event.kind); };
  framework::win32::Win32App app(std::move(config));
  EXPECT_EQ(app.run_loop(), 7);
  // The loop reports Ready first, then the exit request, then Exit, with no other events.
  EXPECT_EQ(kinds, (std::vector<RunEvent::Kind>{RunEvent::Kind::Ready, RunEvent::Kind::ExitRequested,
                                                 RunEvent::Kind::Exit}));
  // Once the loop has ended, posting fails both from this thread and from any other.
  EXPECT_FALSE(app.post([] {}).ok());
  std::thread([&] { EXPECT_FALSE(app.post([] {}).ok()); }).join();
}

}  // namespace
