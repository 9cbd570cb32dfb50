// The real program on the private desktop: its tray through a stand-in
// StatusNotifierItem host and a stand-in XEmbed system tray, its windows through the X server, the single-instance hand-over and
// the start with the session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "common/path_text.h"
#include "config/config.h"
#include "manifest/icons.h"
#include "screen.h"
#include "support/dbus_standins.h"
#include "support/program_run.h"

namespace shell_program {
namespace {

using namespace std::chrono_literals;
using testing_support::pump_until;

constexpr int kDoubleClickTimeMs = 2000;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
    home = std::filesystem::temp_directory_path() /
           (std::string("ravlo-program-") + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    program.emplace(home);
    program->while_waiting(testing_support::pump_pending);
    ASSERT_TRUE(screen.open());
  }
  void TearDown() override {
    program.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }

  // Settings the program reads at start: the given pending recordings, and
  // no autostart repair unless asked.
  void write_config(const std::vector<std::filesystem::path>& pending, bool autostart = false) {
    config::Config settings = config::builtin_config(home / "Videos", home);
    settings.autostart = autostart;
    settings.pending = pending;
    std::ofstream(program->config_file()) << config::config_to_pretty_json(settings).value();
  }

  // A long double-click time in the program's GTK settings.
  void use_double_click_time() {
    std::filesystem::create_directories(program->xdg_config_home() / "gtk-3.0");
    std::ofstream(program->xdg_config_home() / "gtk-3.0" / "settings.ini")
        << "[Settings]\ngtk-double-click-time = " << kDoubleClickTimeMs << "\n";
  }

  // The pid of a process that has ended.
  static pid_t dead_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
  }

  // Closes a window as the window manager's close button does.
  void close_window(const std::string& title) {
    auto window = screen.find(title);
    if (!window) return;
    Display* display = XOpenDisplay(nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window->id;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window->id, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    EXPECT_TRUE(pump_until([&] { return !screen.find(title).has_value(); }, 30s)) << title << " closed";
  }

  std::optional<XWindowInfo> wait_for_window(const std::string& title, std::chrono::milliseconds limit = 60s) {
    std::optional<XWindowInfo> info;
    pump_until(
        [&] {
          info = screen.find(title);
          return info && info->viewable;
        },
        limit);
    return info;
  }

  std::filesystem::path home;
  std::optional<test_support::ProgramSandbox> program;
  Screen screen;
};

// What the two trays must show and do; the double-click time is set long for
// the test (a loaded machine may be slow between two calls), so after a
// single click the test waits longer than that before the next one.
constexpr auto kQuiet = std::chrono::milliseconds(kDoubleClickTimeMs + 1000);  // longer than the double-click time
constexpr const char* kIdleTooltip = "Ravlo - 空闲：等待游戏启动";

TEST_F(ProgramTest, TrayOnAStatusNotifierHostOpensItsMenuAndOnADoubleClickTheSettingsWindow) {
  testing_support::TrayHost host;
  ASSERT_TRUE(pump_until([&] { return host.owned(); }, 30s));
  write_config({});
  use_double_click_time();
  // Icon folders of earlier runs: one of a process that is gone, one of a
  // live process that is not ours.
  const auto gone_folder = program->runtime_dir() / fmt::format("app.ravlo.recorder-tray-{}", dead_pid());
  const auto stranger_folder = program->runtime_dir() / fmt::format("app.ravlo.recorder-tray-{}", ::getpid());
  for (const auto& folder : {gone_folder, stranger_folder}) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "tray-0123456789abcdef.png") << "png";
  }

  const pid_t pid = program->launch({"--autostart"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(pump_until([&] { return !host.items.empty(); }, 60s)) << "the tray icon never registered; log:\n" << program->log_text();
  const auto item = host.items.front();

  EXPECT_FALSE(std::filesystem::exists(gone_folder));
  EXPECT_FALSE(std::filesystem::exists(stranger_folder));
  for (const auto& entry : std::filesystem::directory_iterator(program->runtime_dir())) {
    EXPECT_EQ(common::path_to_utf8(entry.path().filename()).find("-tray-"), std::string::npos) << entry.path();
  }

  EXPECT_EQ(host.tooltip(item), kIdleTooltip);
  EXPECT_EQ(host.item_string(item, "Title"), kIdleTooltip);
  EXPECT_FALSE(host.item_bool(item, "ItemIsMenu"));
  EXPECT_EQ(host.item_string(item, "IconName"), "");
  const auto pixmaps = host.icon_pixmaps(item);
  ASSERT_EQ(pixmaps.size(), 1u);
  const auto icon = manifest::default_window_icon();
  EXPECT_EQ(pixmaps[0].width, icon.width);
  EXPECT_EQ(pixmaps[0].height, icon.height);
  EXPECT_TRUE(pixmaps[0].rgba == icon.pixels) << "the idle image is the program's icon";

  auto menu = host.menu(item);
  std::vector<std::string> labels;
  for (const auto& entry : menu) {
    if (entry.visible) labels.push_back(entry.type == "separator" ? "---" : entry.label);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"空闲：等待游戏启动", "---", "结束录制并保存", "跳过本次（不保存）",
                                              "麦克风静音", "---", "打开视频目录", "设置", "退出"}));
  auto find = [&](const std::string& label) {
    for (const auto& entry : host.menu(item)) {
      if (entry.label == label) return entry;
    }
    return testing_support::TrayHost::MenuEntry{};
  };
  EXPECT_FALSE(find("空闲：等待游戏启动").enabled);
  EXPECT_EQ(find("麦克风静音").toggle_type, "checkmark");
  EXPECT_EQ(find("麦克风静音").toggle_state, 0);

  ASSERT_TRUE(host.click(item, find("麦克风静音").id));
  EXPECT_TRUE(pump_until([&] { return find("麦克风静音").toggle_state == 1; }, 30s)) << "mute on";
  ASSERT_TRUE(host.click(item, find("麦克风静音").id));
  EXPECT_TRUE(pump_until([&] { return find("麦克风静音").toggle_state == 0; }, 30s)) << "mute off";

  // With nothing recorded, stop and skip change nothing and end nothing.
  ASSERT_TRUE(host.click(item, find("结束录制并保存").id));
  ASSERT_TRUE(host.click(item, find("跳过本次（不保存）").id));
  EXPECT_FALSE(program->wait_exit(pid, 500ms).has_value());

  // Single left and middle clicks, and one of each, open nothing.
  for (const auto& methods : {std::vector<const char*>{"Activate"}, std::vector<const char*>{"SecondaryActivate"},
                              std::vector<const char*>{"Activate", "SecondaryActivate"}}) {
    for (const char* method : methods) ASSERT_TRUE(host.call_item(item, method));
    EXPECT_FALSE(pump_until([&] { return screen.find("Ravlo 设置").has_value(); }, kQuiet)) << methods.back();
  }

  // The right button: the host asks the item for its menu.
  ASSERT_TRUE(host.call_item(item, "ContextMenu", 1700, 30));
  EXPECT_TRUE(pump_until([&] { return screen.shows_window_of_type("POPUP_MENU"); }, 10s)) << "the menu opens";
  screen.press_key("Escape");
  EXPECT_TRUE(pump_until([&] { return !screen.shows_window_of_type("POPUP_MENU"); }, 10s)) << "Escape closes it";

  // A double click of either kind opens the settings window.
  for (const char* method : {"Activate", "SecondaryActivate"}) {
    ASSERT_TRUE(host.call_item(item, method));
    ASSERT_TRUE(host.call_item(item, method));
    EXPECT_TRUE(wait_for_window("Ravlo 设置").has_value()) << method << " twice opens the settings window";
    close_window("Ravlo 设置");
  }

  // The program may end before the menu's answer to the click goes out.
  const int quit = find("退出").id;
  ASSERT_NE(quit, 0);
  host.click(item, quit);
  EXPECT_EQ(program->wait_exit(pid, 30s), std::optional<int>(0));
}

TEST_F(ProgramTest, TrayInAnXEmbedSystemTrayWithoutAWatcherAndItMovesWhenAWatcherComesAndGoes) {
  testing_support::XEmbedTray tray;
  ASSERT_TRUE(tray.owned());
  write_config({});
  use_double_click_time();
  const pid_t pid = program->launch({"--autostart"});
  ASSERT_GT(pid, 0);
  auto docked = [&] {
    tray.process();
    return !tray.icons().empty();
  };
  ASSERT_TRUE(pump_until(docked, 20s)) << "the icon never docked; log:\n" << program->log_text();
  const Window icon = tray.icons().front();
  EXPECT_TRUE(pump_until([&] { return tray.icon_title(icon) == kIdleTooltip; }, 10s)) << tray.icon_title(icon);

  // The idle image is drawn: the icon's centre has the program icon's colour,
  // read from the artwork drawn for the icon's size where there is one (a
  // scaled-down image blends the fine lines of the larger one).
  auto artwork = manifest::default_window_icon();
  for (auto& drawn : manifest::app_icons()) {
    if (drawn.width == tray.icon_width(icon)) artwork = std::move(drawn);
  }
  const std::size_t centre = static_cast<std::size_t>(artwork.height / 2 * artwork.width + artwork.width / 2) * 4;
  const unsigned long expected =
      (artwork.pixels[centre] << 16) | (artwork.pixels[centre + 1] << 8) | artwork.pixels[centre + 2];
  auto near_expected = [&] {
    auto pixel = tray.icon_pixel(icon);
    if (!pixel) return false;
    for (int shift : {0, 8, 16}) {
      const int a = static_cast<int>((*pixel >> shift) & 0xFF);
      const int b = static_cast<int>((expected >> shift) & 0xFF);
      if (std::abs(a - b) > 40) return false;
    }
    return true;
  };
  EXPECT_TRUE(pump_until(near_expected, 10s))
      << "the icon shows the program icon: " << std::hex
      << tray.icon_pixel(icon).value_or(0xDEAD)
      << " for " << expected << "; " << tray.describe(icon) << "; icons " << tray.icons().size();

  // Hovering shows the status as a tooltip.
  tray.move_pointer_to(icon);
  EXPECT_TRUE(pump_until([&] { return screen.shows_window_of_type("TOOLTIP"); }, 10s)) << "the tooltip shows";

  // Single left and middle clicks open nothing.
  for (unsigned button : {1u, 2u}) {
    tray.click(icon, button);
    EXPECT_FALSE(pump_until([&] { return screen.find("Ravlo 设置").has_value(); }, kQuiet)) << "button " << button;
  }

  // The right button opens the menu.
  tray.click(icon, 3);
  EXPECT_TRUE(pump_until([&] { return screen.shows_window_of_type("POPUP_MENU"); }, 10s)) << "the menu opens";
  screen.press_key("Escape");
  EXPECT_TRUE(pump_until([&] { return !screen.shows_window_of_type("POPUP_MENU"); }, 10s)) << "Escape closes it";

  // A double click with either button opens the settings window.
  for (unsigned button : {1u, 2u}) {
    tray.click(icon, button);
    tray.click(icon, button);
    EXPECT_TRUE(wait_for_window("Ravlo 设置").has_value()) << "button " << button << " twice";
    close_window("Ravlo 设置");
  }

  // A watcher comes: the icon moves there and leaves the system tray.
  {
    testing_support::TrayHost host;
    ASSERT_TRUE(pump_until([&] { return host.owned(); }, 5s));
    EXPECT_TRUE(pump_until([&] { return !host.items.empty(); }, 10s)) << "registered with the new watcher";
    EXPECT_TRUE(pump_until([&] { return !docked(); }, 10s)) << "left the system tray";
    if (!host.items.empty()) {
      EXPECT_EQ(host.tooltip(host.items.front()), kIdleTooltip);
    }
  }
  // It goes again: back into the system tray.
  EXPECT_TRUE(pump_until(docked, 10s)) << "docked again";
  EXPECT_FALSE(program->wait_exit(pid, 100ms).has_value());
}

TEST_F(ProgramTest, SettingsWindowOpensAtStartWithItsAttributesAndClosingItKeepsTheProgram) {
  write_config({});
  const pid_t pid = program->launch({});
  auto window = wait_for_window("Ravlo 设置", 60s);
  ASSERT_TRUE(window.has_value()) << "the settings window never showed";
  EXPECT_EQ(window->width, 760);
  EXPECT_EQ(window->height, 720);
  EXPECT_EQ(window->min_width, 640);
  EXPECT_EQ(window->min_height, 480);
  EXPECT_FALSE(window->above);
  EXPECT_TRUE(window->undecorated);
  EXPECT_TRUE(program->log_contains("Ravlo 0.2.1 启动，参数 []"));

  // Closing the last window (as the window manager's close does) leaves the
  // program in the tray.
  close_window("Ravlo 设置");
  EXPECT_FALSE(program->wait_exit(pid, 1s).has_value()) << "the program stays in the tray";
}

TEST_F(ProgramTest, SecondLaunchHandsOverAndTheFirstShowsItsSettingsWindow) {
  write_config({});
  const pid_t first = program->launch({"--autostart"});
  ASSERT_TRUE(pump_until([&] { return program->log_contains("启动，参数 [\"--autostart\"]"); }, 60s));
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--autostart"}}) {
    const pid_t second = program->launch(args);
    EXPECT_EQ(program->wait_exit(second, 60s), std::optional<int>(0));
  }
  EXPECT_TRUE(wait_for_window("Ravlo 设置").has_value());
  EXPECT_FALSE(program->wait_exit(first, 100ms).has_value());
  // The later launches built nothing of their own: one start line only.
  std::ifstream log(program->log_file());
  std::string line;
  int starts = 0;
  while (std::getline(log, line)) starts += line.find("启动，参数") != std::string::npos ? 1 : 0;
  EXPECT_EQ(starts, 1);
}

TEST_F(ProgramTest, StartWithTheSessionOpensOnlyTheSaveWindowWhenRecordingsWait) {
  const auto recording = home / "Videos" / "LOL_2026.mp4";
  std::filesystem::create_directories(recording.parent_path());
  std::ofstream(recording) << "not really a video";
  write_config({recording});
  const pid_t pid = program->launch({"--autostart"});
  auto window = wait_for_window("保存录像", 60s);
  ASSERT_TRUE(window.has_value()) << "the save window never showed";
  EXPECT_EQ(window->width, 480);
  EXPECT_EQ(window->height, 410);
  EXPECT_TRUE(window->above);
  EXPECT_TRUE(window->undecorated);
  EXPECT_EQ(window->max_width, 480) << "the save window is not resizable";
  EXPECT_EQ(window->max_height, 410);
  EXPECT_FALSE(screen.find("Ravlo 设置").has_value());
  EXPECT_FALSE(program->wait_exit(pid, 100ms).has_value());
}

TEST_F(ProgramTest, AutostartEntryTheDesktopSwitchedOffStaysOffAtAStartThatWantsAutostart) {
  write_config({}, true);
  const auto entry = home / "config" / "autostart" / "app.ravlo.recorder.desktop";
  const std::string switched_off =
      "[Desktop Entry]\nType=Application\nName=Ravlo\nExec=\"" RAVLO_PROGRAM_PATH "\" --autostart\nHidden=true\n";
  std::filesystem::create_directories(entry.parent_path());
  std::ofstream(entry, std::ios::binary) << switched_off;

  const pid_t pid = program->launch({"--autostart"});
  ASSERT_TRUE(pump_until([&] { return program->log_contains("开机自启已被桌面关闭，保持关闭"); }, 20s))
      << program->log_text();
  std::ifstream in(entry, std::ios::binary);
  const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(now, switched_off) << "the desktop's choice was overwritten";
  EXPECT_FALSE(std::filesystem::exists(home / "config" / "systemd")) << "nor worked around";
  EXPECT_FALSE(program->log_contains("开机自启：")) << program->log_text();
  EXPECT_FALSE(program->wait_exit(pid, 100ms).has_value());
}

TEST_F(ProgramTest, WithoutADisplayItSaysSoAndEndsWithAnError) {
  write_config({});
  const auto errors = home / "stderr.txt";
  const pid_t pid = program->launch({}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, errors);
  const auto code = program->wait_exit(pid, 60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  std::ifstream in(errors);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("无法打开图形显示"), std::string::npos) << text;
  EXPECT_NE(text.find("X11"), std::string::npos) << text;
}

// A libobs that cannot start: the user is told once, and the tray and the
// windows keep working without recording.
TEST_F(ProgramTest, ALibobsThatCannotStartIsToldAndTheRestKeepsWorking) {
  testing_support::TrayHost host;
  testing_support::NotificationService notifications;
  ASSERT_TRUE(pump_until([&] { return host.owned() && notifications.owned(); }, 30s));
  const auto recording = home / "Videos" / "LOL_2026.mp4";
  std::filesystem::create_directories(recording.parent_path());
  std::ofstream(recording) << "not really a video";
  write_config({recording});
  use_double_click_time();
  const pid_t pid = program->launch({"--autostart"}, {{"RAVLO_LIBOBS", common::path_to_utf8(home / "no-libobs.so.0")}});
  ASSERT_GT(pid, 0);

  const std::string told = "录制内核启动失败，无法录制：";
  auto told_count = [&] {
    int count = 0;
    for (const auto& note : notifications.notes) count += (note.summary + note.body).find(told) != std::string::npos;
    return count;
  };
  ASSERT_TRUE(pump_until([&] { return told_count() > 0; }, 60s)) << program->log_text();
  EXPECT_TRUE(program->log_contains("通知：" + told)) << program->log_text();
  EXPECT_TRUE(program->log_contains("no-libobs.so.0")) << program->log_text();
  EXPECT_FALSE(program->log_contains("录制内核已启动"));

  // The save window still offers the waiting recording; the tray still answers.
  EXPECT_TRUE(wait_for_window("保存录像", 60s).has_value());
  ASSERT_TRUE(pump_until([&] { return !host.items.empty(); }, 60s));
  const auto item = host.items.front();
  for (const auto& entry : host.menu(item)) {
    if (entry.label == "结束录制并保存") {
      EXPECT_TRUE(host.click(item, entry.id));
    }
  }
  // A double click opens the settings window.
  ASSERT_TRUE(host.call_item(item, "Activate"));
  ASSERT_TRUE(host.call_item(item, "Activate"));
  EXPECT_TRUE(wait_for_window("Ravlo 设置", 60s).has_value());
  EXPECT_FALSE(program->wait_exit(pid, 1s).has_value());
  EXPECT_EQ(told_count(), 1);
}

}  // namespace
}  // namespace shell_program
