// The notification-area icon: its menu, tooltip, clicks through the callback
// messages the shell sends, new images from other threads, and balloons.
#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.h"
#include "framework/win32/tray.h"

namespace {

using framework::MenuItem;
using framework::TrayConfig;
using framework::TrayIconEvent;
using framework::win32::kTrayCallbackMessage;
using win32_test::AppFixture;
using win32_test::wait_until;

// An opaque square whose red channel tells images apart; each pixel appends four RGBA bytes, so
// size 32 gives 4096 bytes.
framework::RgbaImage square(std::uint8_t red, int size = 32) {
  framework::RgbaImage image;
  image.width = size;
  image.height = size;
  for (int i = 0; i < size * size; ++i) image.pixels.insert(image.pixels.end(), {red, 40, 40, 255});
  return image;
}

// Held through a shared_ptr so the callbacks copied into TrayConfig keep it alive for as long as
// the tray holds them.
struct TrayRecord {
  std::vector<TrayIconEvent> icon_events;
  std::vector<std::string> menu_events;
};

// The program's menu: a disabled status line, a check item, a separator, two text items.
struct TrayUnderTest {
  // The items are members so the tests can change their text and check state after the tray is
  // made; the false argument makes the status line disabled.
  MenuItem status = MenuItem::text("status", "空闲：等待游戏启动", false);
  MenuItem mute = MenuItem::check("mute", "麦克风静音");
  std::shared_ptr<TrayRecord> record = std::make_shared<TrayRecord>();

  TrayConfig config() {
    TrayConfig config;
    config.id = "main";
    config.image = square(200);
    config.tooltip = "Ravlo - 空闲：等待游戏启动";
    config.menu = {status, mute, MenuItem::separator(), MenuItem::text("settings", "设置"),
                   MenuItem::text("quit", "退出")};
    // The lambdas capture the shared_ptr by value rather than this, so a tray that outlives the
    // TrayUnderTest still writes into a live record.
    auto record_copy = record;
    config.on_icon_event = [record_copy](const TrayIconEvent& event) { record_copy->icon_events.push_back(event); };
    config.on_menu_event = [record_copy](const std::string& id) { record_copy->menu_events.push_back(id); };
    return config;
  }
};

std::wstring menu_text(HMENU menu, UINT position) {
  wchar_t buffer[128] = {};
  // The return value is the text's length without its NUL; text longer than 127 characters would
  // be cut by the buffer.
  const int length = GetMenuStringW(menu, position, buffer, 128, MF_BYPOSITION);
  return std::wstring(buffer, static_cast<std::size_t>(length));
}

// Imitates the shell's callback: wParam 1 is the icon id, the same uID the restart test deletes
// by, and lParam is the mouse message, posted so it arrives through the host's queue.
void click(HWND host, UINT mouse_message) { PostMessageW(host, kTrayCallbackMessage, 1, mouse_message); }

TEST(Win32Tray, TheMenuShowsTheItemsAndFollowsTextChangesFromAnyThread) {
  AppFixture fixture;
  auto& app = fixture.app();
  TrayUnderTest tray;
  ASSERT_TRUE(app.create_tray(tray.config()).ok());
  EXPECT_TRUE(app.has_tray("main"));
  EXPECT_FALSE(app.has_tray("other"));
  EXPECT_FALSE(app.create_tray(tray.config()).ok()) << "one tray icon";

  HMENU menu = app.tray()->menu();
  ASSERT_EQ(GetMenuItemCount(menu), 5);
  EXPECT_EQ(menu_text(menu, 0), L"空闲：等待游戏启动");
  // MF_GRAYED at position 0 marks the disabled status line; the check item starts unchecked and
  // enabled.
  EXPECT_NE(GetMenuState(menu, 0, MF_BYPOSITION) & MF_GRAYED, 0u);
  EXPECT_EQ(menu_text(menu, 1), L"麦克风静音");
  EXPECT_EQ(GetMenuState(menu, 1, MF_BYPOSITION) & (MF_CHECKED | MF_GRAYED), 0u);
  EXPECT_NE(GetMenuState(menu, 2, MF_BYPOSITION) & MF_SEPARATOR, 0u);
  EXPECT_EQ(menu_text(menu, 3), L"设置");
  EXPECT_EQ(menu_text(menu, 4), L"退出");

  // The text is set on another thread, and the menu takes the change later, hence the wait rather
  // than an immediate check.
  std::thread([&] { tray.status.set_text("录制中：游戏.exe"); }).join();
  EXPECT_TRUE(wait_until([&] { return menu_text(menu, 0) == L"录制中：游戏.exe"; }));
}

TEST(Win32Tray, MenuCommandsReachTheProgramAndToggleCheckItems) {
  AppFixture fixture;
  auto& app = fixture.app();
  TrayUnderTest tray;
  ASSERT_TRUE(app.create_tray(tray.config()).ok());
  HWND host = app.host_window();
  HMENU menu = app.tray()->menu();
  // Command ids are read from the built menu, so the test does not depend on how they are
  // numbered.
  const UINT status_id = GetMenuItemID(menu, 0);
  const UINT mute_id = GetMenuItemID(menu, 1);
  const UINT quit_id = GetMenuItemID(menu, 4);

  SendMessageW(host, WM_COMMAND, mute_id, 0);
  EXPECT_TRUE(tray.mute.checked()) << "toggled before the program hears of it";
  EXPECT_NE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_CHECKED, 0u);
  SendMessageW(host, WM_COMMAND, status_id, 0);  // disabled: never a click
  SendMessageW(host, WM_COMMAND, quit_id, 0);
  SendMessageW(host, WM_COMMAND, mute_id, 0);
  EXPECT_FALSE(tray.mute.checked());
  // An id that belongs to no item adds no event either, so the five commands record only mute,
  // quit, mute.
  SendMessageW(host, WM_COMMAND, 999, 0);
  EXPECT_EQ(tray.record->menu_events, (std::vector<std::string>{"mute", "quit", "mute"}));
}

TEST(Win32Tray, TheRightButtonOpensTheMenuAndAChosenItemArrives) {
  AppFixture fixture;
  auto& app = fixture.app();
  TrayUnderTest tray;
  ASSERT_TRUE(app.create_tray(tray.config()).ok());
  HWND host = app.host_window();
  // While the menu is open its own loop runs on this thread; a helper picks
  // "设置" (up from the end: past "退出").
  const DWORD ui_thread = GetCurrentThreadId();
  bool menu_seen = false;
  std::thread chooser([&] {
    HWND popup = nullptr;
    // Polls for a visible window of the popup-menu class "#32768" up to 1500 times at 20 ms, about
    // 30 seconds.
    for (int i = 0; i < 1500 && popup == nullptr; ++i) {
      popup = FindWindowW(L"#32768", nullptr);
      if (popup == nullptr || !IsWindowVisible(popup)) {
        popup = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    menu_seen = popup != nullptr;
    // The keys go to the UI thread's message queue, which the open menu's modal loop reads.
    for (WPARAM key : {VK_UP, VK_UP, VK_RETURN}) {
      PostThreadMessageW(ui_thread, WM_KEYDOWN, key, 0);
      PostThreadMessageW(ui_thread, WM_KEYUP, key, 0);
    }
  });
  click(host, WM_RBUTTONUP);
  // menu_seen is read only after join, which orders the helper's write before the read.
  EXPECT_TRUE(wait_until([&] { return !tray.record->menu_events.empty(); }));
  chooser.join();
  EXPECT_TRUE(menu_seen);
  EXPECT_EQ(tray.record->menu_events, std::vector<std::string>{"settings"});
  ASSERT_FALSE(tray.record->icon_events.empty());
  EXPECT_EQ(tray.record->icon_events[0].button, TrayIconEvent::Button::Right);
}

TEST(Win32Tray, TwoQuickReleasesOfOneButtonMakeADoubleClick) {
  AppFixture fixture;
  auto& app = fixture.app();
  TrayUnderTest tray;
  ASSERT_TRUE(app.create_tray(tray.config()).ok());
  HWND host = app.host_window();
  // What the shell sends for a double click: down, up, double-click, up.
  for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_MBUTTONUP}) {
    click(host, message);
  }
  // Five callback messages should give four events; after the fourth arrives, a never-true
  // predicate lets 200 ms pass so a late fifth would be caught.
  ASSERT_TRUE(wait_until([&] { return tray.record->icon_events.size() >= 4; }));
  wait_until([] { return false; }, std::chrono::milliseconds(200));
  const auto& events = tray.record->icon_events;
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, TrayIconEvent::Kind::Click);
  EXPECT_EQ(events[1].kind, TrayIconEvent::Kind::Click);
  EXPECT_EQ(events[2].kind, TrayIconEvent::Kind::DoubleClick);
  EXPECT_EQ(events[2].button, TrayIconEvent::Button::Left);
  EXPECT_EQ(events[3].kind, TrayIconEvent::Kind::Click) << "another button starts afresh";
  EXPECT_EQ(events[3].button, TrayIconEvent::Button::Middle);
}

TEST(Win32Tray, TooltipAndImageChangeFromOtherThreads) {
  AppFixture fixture;
  auto& app = fixture.app();
  TrayUnderTest tray;
  ASSERT_TRUE(app.create_tray(tray.config()).ok());
  // A blink: the two frames in turn from the blink thread, then the idle image.
  std::vector<common::Status> results;
  std::thread blinker([&] {
    // The first two calls are the blink's frames, the second at 64 pixels; all four run on a
    // thread other than the UI thread.
    results.push_back(app.set_tray_image("main", square(239)));
    results.push_back(app.set_tray_image("main", square(23, 64)));
    results.push_back(app.set_tray_tooltip("main", "Ravlo - 录制中：游戏.exe"));
    results.push_back(app.set_tray_image("other", square(23)));
  });
  blinker.join();
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[0].ok() && results[1].ok() && results[2].ok());
  EXPECT_FALSE(results[3].ok()) << "no such tray icon";
  // The tooltip is applied later on the UI thread, so it is polled rather than read at once.
  EXPECT_TRUE(wait_until([&] { return app.tray()->tooltip() == L"Ravlo - 录制中：游戏.exe"; }));

  // On the UI thread the shell's own answer comes back.
  EXPECT_TRUE(app.set_tray_image("main", square(200)).ok());
  // An image with no size and no pixels is refused.
  EXPECT_FALSE(app.set_tray_image("main", framework::RgbaImage{}).ok());
  // Longer than the shell's 127 characters: cut, not refused.
  EXPECT_TRUE(app.set_tray_tooltip("main", std::string(100, 'x') + "录制中：一个名字很长很长很长很长很长很长的游戏.exe").ok());
}

TEST(Win32Tray, TheIconComesBackWhenTheShellRestarts) {
  AppFixture fixture;
  auto& app = fixture.app();
  TrayUnderTest tray;
  ASSERT_TRUE(app.create_tray(tray.config()).ok());
  HWND host = app.host_window();
  // The shell broadcasts this registered message when it starts, so sending it directly lets the
  // test play a shell restart.
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  // A shell that only says hello still has the icon.
  SendMessageW(host, taskbar_created, 0, 0);
  EXPECT_TRUE(app.set_tray_tooltip("main", "Ravlo - 空闲：等待游戏启动").ok());

  // A restarted shell has lost it.
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof gone;
  gone.hWnd = host;
  gone.uID = 1;
  // Deleting the icon with the host window and uID 1 removes it behind the tray's back, so tooltip
  // changes fail until TaskbarCreated arrives again.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
  EXPECT_FALSE(app.set_tray_tooltip("main", "Ravlo - 录制中").ok());
  SendMessageW(host, taskbar_created, 0, 0);
  EXPECT_TRUE(app.set_tray_tooltip("main", "Ravlo - 录制中").ok());
  EXPECT_TRUE(app.notify("Ravlo", "录像已保存").ok());
}

TEST(Win32Tray, NotificationsAreBalloonsOfTheIcon) {
  AppFixture fixture;
  auto& app = fixture.app();
  // Asked for before the icon exists: shown once it is there.
  ASSERT_TRUE(app.notify("Ravlo", "录制内核启动失败，无法录制：libobs 不在").ok());
  TrayUnderTest tray;
  ASSERT_TRUE(app.create_tray(tray.config()).ok());
  EXPECT_EQ(app.tray()->balloons_shown(), 1);
  EXPECT_TRUE(app.notify("Ravlo", "录像已保存").ok()) << "the shell took the balloon";
  EXPECT_EQ(app.tray()->balloons_shown(), 2);
  // A balloon asked for from another thread is counted only later, hence the wait for the third.
  std::thread([&] { EXPECT_TRUE(app.notify("Ravlo", "第三条").ok()); }).join();
  EXPECT_TRUE(wait_until([&] { return app.tray()->balloons_shown() == 3; }));
}

}  // namespace
