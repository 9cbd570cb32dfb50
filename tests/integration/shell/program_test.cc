// The real program on the private desktop: its tray through a stand-in tray
// host, its windows through the X server, the single-instance hand-over and
// the start with the session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "config/config.h"
#include "program.h"

namespace shell_program {
namespace {

using namespace std::chrono_literals;
using testing_support::pump_until;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
    home = std::filesystem::temp_directory_path() /
           (std::string("ravlo-program-") + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    program.emplace(home);
    ASSERT_TRUE(screen.open());
  }
  void TearDown() override {
    program.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }

  // Settings the program reads at start: no autostart repair, and the given
  // pending recordings.
  void write_config(const std::vector<std::filesystem::path>& pending) {
    config::Config settings = config::builtin_config(home / "Videos", home);
    settings.autostart = false;
    settings.pending = pending;
    std::filesystem::create_directories(program->config_dir());
    std::ofstream(program->config_dir() / "config.json") << config::config_to_pretty_json(settings).value();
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

  // For review: the whole screen as a PNG in the build folder.
  void screenshot(const std::string& name) {
    const std::string command = std::string("ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i ") +
                                std::getenv("DISPLAY") + " -frames:v 1 " + RAVLO_SCREENSHOT_DIR + "/" + name +
                                ".png";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  std::filesystem::path home;
  std::optional<Program> program;
  Screen screen;
};

TEST_F(ProgramTest, TrayShowsTheIdleStatusAndItsMenuWorksUntilQuit) {
  testing_support::TrayHost host;
  ASSERT_TRUE(pump_until([&] { return host.owned(); }, 30s));
  write_config({});
  const pid_t pid = program->start({"--autostart"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(pump_until([&] { return !host.items.empty(); }, 60s)) << "the tray icon never registered; log:\n" << program->log_text();
  const auto item = host.items.front();

  EXPECT_EQ(host.item_string(item, "Title"), "Ravlo - 空闲：等待游戏启动");
  const std::string icon = host.item_string(item, "IconName");
  const std::string theme = host.item_string(item, "IconThemePath");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(theme) / (icon + ".png"))) << theme << " " << icon;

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

  // Started with the session: no settings window until the middle click.
  EXPECT_FALSE(screen.find("Ravlo 设置").has_value());
  ASSERT_TRUE(host.secondary_activate(item));
  EXPECT_TRUE(wait_for_window("Ravlo 设置").has_value()) << "middle click opens the settings window";

  // The program may end before the menu's answer to the click goes out.
  const int quit = find("退出").id;
  ASSERT_NE(quit, 0);
  host.click(item, quit);
  EXPECT_EQ(program->wait_exit(pid, 30s), std::optional<int>(0));
}

TEST_F(ProgramTest, SettingsWindowOpensAtStartWithItsAttributesAndClosingItKeepsTheProgram) {
  write_config({});
  const pid_t pid = program->start({});
  auto window = wait_for_window("Ravlo 设置", 60s);
  ASSERT_TRUE(window.has_value()) << "the settings window never showed";
  EXPECT_EQ(window->width, 760);
  EXPECT_EQ(window->height, 720);
  EXPECT_EQ(window->min_width, 640);
  EXPECT_EQ(window->min_height, 480);
  EXPECT_FALSE(window->above);
  EXPECT_TRUE(window->undecorated);
  EXPECT_TRUE(program->log_contains("Ravlo 0.2.1 启动，参数 []"));
  screenshot("shell-settings-window");

  // Closing the last window (as the window manager's close does) leaves the
  // program in the tray.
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
  EXPECT_TRUE(pump_until([&] { return !screen.find("Ravlo 设置").has_value(); }, 30s)) << "window closed";
  EXPECT_FALSE(program->wait_exit(pid, 1s).has_value()) << "the program stays in the tray";
}

TEST_F(ProgramTest, SecondLaunchHandsOverAndTheFirstShowsItsSettingsWindow) {
  write_config({});
  const pid_t first = program->start({"--autostart"});
  ASSERT_TRUE(pump_until([&] { return program->log_contains("启动，参数 [\"--autostart\"]"); }, 60s));
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--autostart"}}) {
    const pid_t second = program->start(args);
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
  const pid_t pid = program->start({"--autostart"});
  auto window = wait_for_window("保存录像", 60s);
  ASSERT_TRUE(window.has_value()) << "the save window never showed";
  EXPECT_EQ(window->width, 480);
  EXPECT_EQ(window->height, 410);
  EXPECT_TRUE(window->above);
  EXPECT_TRUE(window->undecorated);
  EXPECT_EQ(window->max_width, 480) << "the save window is not resizable";
  EXPECT_EQ(window->max_height, 410);
  EXPECT_FALSE(screen.find("Ravlo 设置").has_value());
  screenshot("shell-save-window");
  EXPECT_FALSE(program->wait_exit(pid, 100ms).has_value());
}

TEST_F(ProgramTest, WithoutADisplayItSaysSoAndEndsWithAnError) {
  write_config({});
  const auto errors = home / "stderr.txt";
  const pid_t pid = program->start({}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, errors);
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
  const pid_t pid = program->start({"--autostart"}, {{"RAVLO_LIBOBS", (home / "no-libobs.so.0").string()}});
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
  ASSERT_TRUE(host.secondary_activate(item));
  EXPECT_TRUE(wait_for_window("Ravlo 设置", 60s).has_value());
  EXPECT_FALSE(program->wait_exit(pid, 1s).has_value());
  EXPECT_EQ(told_count(), 1);
}

}  // namespace
}  // namespace shell_program
