#include <cstdio>

#include "common/path_text.h"
#include "framework/run.h"
#include "main/panic_hook.h"
#include "main/setup.h"
#include "main/tray.h"
#include "shell_fixture.h"

namespace shell_test {
namespace {

using TrayTest = ShellTest;

TEST(TrayMenuTest, NineEntriesInOrder) {
  auto menu = ravlo::build_tray_menu();
  struct Entry {
    std::string id, text;
    framework::MenuItemKind kind;
    bool enabled;
  };
  using K = framework::MenuItemKind;
  const std::vector<Entry> expected = {
      {"status", "空闲：等待游戏启动", K::Text, false}, {"", "", K::Separator, false},
      {"stop", "结束录制并保存", K::Text, true},       {"skip", "跳过本次（不保存）", K::Text, true},
      {"mute", "麦克风静音", K::Check, true},          {"", "", K::Separator, false},
      {"folder", "打开视频目录", K::Text, true},       {"settings", "设置", K::Text, true},
      {"quit", "退出", K::Text, true},
  };
  ASSERT_EQ(menu.items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu.items[i].id(), expected[i].id);
    EXPECT_EQ(menu.items[i].text(), expected[i].text);
    EXPECT_EQ(menu.items[i].kind(), expected[i].kind);
    if (expected[i].kind != K::Separator) {
      EXPECT_EQ(menu.items[i].enabled(), expected[i].enabled);
    }
  }
  EXPECT_FALSE(menu.mute.checked());
  // The handles are the menu's own items: a change through one shows in the menu.
  menu.status.set_text("● 正在录制游戏：LOL");
  EXPECT_EQ(menu.items[0].text(), "● 正在录制游戏：LOL");
}

TEST_F(TrayTest, IconStartsIdleAndMenuClicksReachTheRecorderAndTheFlags) {
  auto menu = ravlo::build_tray_menu();
  framework::RgbaImage idle = ravlo::draw_blink_frame(false);
  ASSERT_TRUE(ravlo::build_tray_icon(app, menu, idle).ok());
  ASSERT_TRUE(app.tray.has_value());
  EXPECT_EQ(app.tray->id, "main");
  EXPECT_EQ(app.tray->tooltip, "Ravlo - 空闲：等待游戏启动");
  EXPECT_EQ(app.tray->tooltip, recorder::status_tooltip(recorder::RecordingStatus::idle()));
  EXPECT_EQ(app.tray->image, idle);
  EXPECT_FALSE(app.tray->menu_on_left_click);

  app.tray->on_menu_event("stop");
  app.tray->on_menu_event("skip");
  recorder::RecorderMsg message;
  ASSERT_EQ(recorder_rx.try_recv(message), common::RecvStatus::Value);
  EXPECT_TRUE(std::holds_alternative<recorder::TraySave>(message));
  ASSERT_EQ(recorder_rx.try_recv(message), common::RecvStatus::Value);
  EXPECT_TRUE(std::holds_alternative<recorder::TraySkip>(message));

  // The framework toggles the check mark before it reports the click.
  menu.mute.set_checked(true);
  app.tray->on_menu_event("mute");
  EXPECT_TRUE(state->mic_muted->load());
  menu.mute.set_checked(false);
  app.tray->on_menu_event("mute");
  EXPECT_FALSE(state->mic_muted->load());

  app.tray->on_menu_event("status");
  EXPECT_FALSE(app.exit_code.has_value());
  app.tray->on_menu_event("quit");
  EXPECT_EQ(app.exit_code, 0);
}

TEST_F(TrayTest, StopAndSkipWithTheRecorderGoneDoNothing) {
  recorder_rx = {};
  ravlo::on_tray_menu_event(app, framework::MenuItem::check("mute", "x"), "stop");
  ravlo::on_tray_menu_event(app, framework::MenuItem::check("mute", "x"), "skip");
  EXPECT_TRUE(app.windows.empty());
}

TEST_F(TrayTest, SettingsItemAndDoubleClickOpenTheSettingsWindowFolderItemOpensTheSaveFolder) {
  ravlo::on_tray_menu_event(app, framework::MenuItem::check("mute", "x"), "settings");
  EXPECT_TRUE(app.has_window("settings"));
  app.windows.clear();
  using E = framework::TrayIconEvent;
  ravlo::on_tray_icon_event(app, E{E::Kind::Click, E::Button::Left});
  ravlo::on_tray_icon_event(app, E{E::Kind::Click, E::Button::Middle});
  EXPECT_FALSE(app.has_window("settings")) << "single clicks open nothing";
  ravlo::on_tray_icon_event(app, E{E::Kind::DoubleClick, E::Button::Middle});
  EXPECT_TRUE(app.has_window("settings"));

  ravlo::on_tray_menu_event(app, framework::MenuItem::check("mute", "x"), "folder");
  ASSERT_EQ(app.opened_folders.size(), 1u);
  EXPECT_EQ(app.opened_folders[0], common::path_to_utf8(folder / "out"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "out")) << "the missing save folder is created";
}

TEST(BlinkerTest, AlternatesWhileRecordingAndRestoresTheIdleIconOnce) {
  using S = ravlo::Blinker::Show;
  ravlo::Blinker blinker;
  struct Tick {
    bool recording, tray;
    S expected;
  };
  const std::vector<Tick> ticks = {
      {false, true, S::Nothing},  {true, false, S::Nothing},  // no icon yet: nothing noted
      {true, true, S::Dot},       {true, true, S::Ring},    {true, true, S::Dot},
      {false, true, S::Idle},     {false, true, S::Nothing},  // idle set once
      {true, true, S::Dot},                                   // a new recording starts on the dot
      {false, false, S::Nothing}, {false, true, S::Idle},
  };
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(blinker.tick(ticks[i].recording, ticks[i].tray), ticks[i].expected);
  }
}

TEST(BlinkFramesTest, DecodedFramesAreSixtyFourSquareWithADotOnlyInTheFirst) {
  auto frames = ravlo::load_blink_frames();
  for (const auto* frame : {&frames.dot, &frames.ring}) {
    EXPECT_EQ(frame->width, 64);
    EXPECT_EQ(frame->height, 64);
    EXPECT_TRUE(frame->valid());
  }
  auto centre = [](const framework::RgbaImage& image) {
    const auto* px = &image.pixels[(32 * 64 + 32) * 4];
    return std::array<int, 3>{px[0], px[1], px[2]};
  };
  EXPECT_GT(centre(frames.dot)[0], 200);
  EXPECT_LT(centre(frames.dot)[1], 120);
  EXPECT_LT(centre(frames.ring)[0], 60);
  auto drawn = ravlo::draw_blink_frame(true);
  EXPECT_TRUE(drawn.valid());
  EXPECT_EQ(drawn.pixels[3], 0) << "transparent margin";
  EXPECT_GT(centre(drawn)[0], 200);
}

TEST(IdleIconTest, AMissingOrBrokenIconFallsBackToTheBuiltInImage) {
  framework::RgbaImage good = ravlo::draw_blink_frame(false);
  EXPECT_EQ(ravlo::idle_icon_or_fallback(good), good);
  framework::RgbaImage broken{32, 32, std::vector<std::uint8_t>(10)};
  for (const auto& icon : {std::optional<framework::RgbaImage>(), std::optional<framework::RgbaImage>(broken)}) {
    EXPECT_TRUE(ravlo::idle_icon_or_fallback(icon).valid());
  }
}

TEST(StartLineTest, ArgumentsAreWrittenAsAQuotedList) {
  EXPECT_EQ(ravlo::debug_list({}), "[]");
  EXPECT_EQ(ravlo::debug_list({"--autostart"}), "[\"--autostart\"]");
  EXPECT_EQ(ravlo::debug_list({"a b", "say \"hi\"", "C:\\x", "tab\there", "nl\n"}),
            "[\"a b\", \"say \\\"hi\\\"\", \"C:\\\\x\", \"tab\\there\", \"nl\\n\"]");
  EXPECT_EQ(ravlo::debug_list({std::string("\x01", 1), "游戏"}), "[\"\\u{1}\", \"游戏\"]");
}

}  // namespace
}  // namespace shell_test

namespace shell_test {
namespace {

TEST(PanicHookDeathTest, AFatalErrorIsLoggedUnderRavloThenReportedOnStandardError) {
#ifdef _WIN32
  GTEST_SKIP() << "death tests do not run under Wine";
#endif
  EXPECT_DEATH(
      {
        common::set_log_sink([](common::LogLevel level, std::string_view target, std::string_view message) {
          if (level == common::LogLevel::Error) {
            std::fprintf(stderr, "LOG[%.*s] %.*s\n", static_cast<int>(target.size()), target.data(),
                         static_cast<int>(message.size()), message.data());
          }
        });
        ravlo::install_panic_hook();
        framework::panic("broken lock");
      },
      "LOG\\[ravlo\\] panic: panicked at .*tray_test.cc:[0-9]+:[0-9]+:\nbroken lock\n"
      "panicked at .*tray_test.cc:[0-9]+:[0-9]+:\nbroken lock");
}

}  // namespace
}  // namespace shell_test
