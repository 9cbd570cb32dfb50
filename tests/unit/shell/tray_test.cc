/*
 * Checks the tray side of the shell. Covered: the fixed menu layout; building the icon on the fake
 * app; how menu clicks reach the recorder channel, the mute flag and the exit code; and how icon
 * clicks and menu items open windows and the save folder. It also steps the Blinker through
 * recording ticks, compares sampled pixels of both blink frames, and checks how debug_list quotes
 * arguments. Death tests check that a bad frame, a missing or broken window icon, or a panic ends
 * the process with the expected stderr text.
 */
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "common/path_text.h"
#include "framework/run.h"
#include "main/panic_hook.h"
#include "main/setup.h"
#include "main/tray.h"
#include "manifest/tray_frames.h"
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
  // The size is asserted first so the indexed loop never reads past the menu.
  ASSERT_EQ(menu.items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu.items[i].id(), expected[i].id);
    EXPECT_EQ(menu.items[i].text(), expected[i].text);
    EXPECT_EQ(menu.items[i].kind(), expected[i].kind);
    // A separator's enabled flag is left unchecked; only text and check items must match.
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
  // Two pixels of four bytes each, so eight bytes in all.
  const framework::RgbaImage idle{2, 1, {10, 20, 30, 255, 40, 50, 60, 128}};
  ASSERT_TRUE(ravlo::build_tray_icon(app, menu, idle).ok());
  ASSERT_TRUE(app.tray.has_value());
  EXPECT_EQ(app.tray->id, "main");
  EXPECT_EQ(app.tray->tooltip, "Ravlo - 空闲：等待游戏启动");
  // The idle tooltip is the recorder's own idle status text, so the two cannot drift apart.
  EXPECT_EQ(app.tray->tooltip, recorder::status_tooltip(recorder::RecordingStatus::idle()));
  EXPECT_EQ(app.tray->image, idle);
  // The menu does not open on a left click; clicks go to the icon-event handler instead.
  EXPECT_FALSE(app.tray->menu_on_left_click);

  // Stop and skip arrive on the channel in click order: TraySave first, then TraySkip.
  app.tray->on_menu_event("stop");
  app.tray->on_menu_event("skip");
  recorder::RecorderMsg message;
  ASSERT_EQ(recorder_rx.try_recv(message), common::RecvStatus::Value);
  EXPECT_TRUE(std::holds_alternative<recorder::TraySave>(message));
  ASSERT_EQ(recorder_rx.try_recv(message), common::RecvStatus::Value);
  EXPECT_TRUE(std::holds_alternative<recorder::TraySkip>(message));

  // The framework toggles the check mark before it reports the click.
  menu.mute.set_checked(true);
  // The handler copies the item's check state into mic_muted rather than flipping the flag itself,
  // so the flag follows the check mark in both directions.
  app.tray->on_menu_event("mute");
  EXPECT_TRUE(state->mic_muted->load());
  menu.mute.set_checked(false);
  app.tray->on_menu_event("mute");
  EXPECT_FALSE(state->mic_muted->load());

  // The status line is disabled text; clicking it must not quit.
  app.tray->on_menu_event("status");
  EXPECT_FALSE(app.exit_code.has_value());
  app.tray->on_menu_event("quit");
  EXPECT_EQ(app.exit_code, 0);
}

TEST_F(TrayTest, StopAndSkipWithTheRecorderGoneDoNothing) {
  // Replacing the receiver drops the channel's receiving end. Stop and skip must then neither fail
  // nor open any window.
  recorder_rx = {};
  ravlo::on_tray_menu_event(app, framework::MenuItem::check("mute", "x"), "stop");
  ravlo::on_tray_menu_event(app, framework::MenuItem::check("mute", "x"), "skip");
  EXPECT_TRUE(app.windows.empty());
}

TEST_F(TrayTest, SettingsItemAndDoubleClickOpenTheSettingsWindowFolderItemOpensTheSaveFolder) {
  ravlo::on_tray_menu_event(app, framework::MenuItem::check("mute", "x"), "settings");
  EXPECT_TRUE(app.has_window("settings"));
  // Clearing the windows lets the icon events below be judged on their own.
  app.windows.clear();
  using E = framework::TrayIconEvent;
  // Single clicks open nothing, whatever the button. A double click opens settings even with the
  // middle button.
  ravlo::on_tray_icon_event(app, E{E::Kind::Click, E::Button::Left});
  ravlo::on_tray_icon_event(app, E{E::Kind::Click, E::Button::Middle});
  EXPECT_FALSE(app.has_window("settings")) << "single clicks open nothing";
  ravlo::on_tray_icon_event(app, E{E::Kind::DoubleClick, E::Button::Middle});
  EXPECT_TRUE(app.has_window("settings"));

  ravlo::on_tray_menu_event(app, framework::MenuItem::check("mute", "x"), "folder");
  ASSERT_EQ(app.opened_folders.size(), 1u);
  // The opened folder is out_dir, given as UTF-8 text, and it is created if it is missing.
  EXPECT_EQ(app.opened_folders[0], common::path_to_utf8(folder / "out"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "out")) << "the missing save folder is created";
}

TEST(BlinkerTest, AlternatesWhileRecordingAndRestoresTheIdleIconOnce) {
  using S = ravlo::Blinker::Show;
  // tick(recording, tray) says what the icon should show next. Traced: with no icon yet, nothing
  // is noted. Once recording with an icon, it goes Dot, Ring, Dot. When recording stops it shows
  // Idle once, then Nothing. A new recording starts again on Dot. A stop seen while the icon is
  // missing gives Nothing, and Idle follows at the first tick that has the icon.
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

// Pixels of the stored artwork, anti-aliased edges included: the frames are
// the PNGs, decoded exactly, on every system.
TEST(BlinkFramesTest, BothFramesAreTheStoredPicturesWithTheDotOnlyInTheFirst) {
  const ravlo::BlinkFrames frames = ravlo::load_blink_frames();
  using Rgba = std::array<int, 4>;
  struct Point {
    int x, y;
    Rgba dot, ring;
  };
  const std::vector<Point> points = {
      {0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},                     // transparent margin
      {5, 5, {0, 0, 0, 0}, {0, 0, 0, 0}},                     // outside the rounded corner
      {6, 6, {23, 23, 23, 171}, {23, 23, 23, 171}},           // the corner's soft edge
      {8, 4, {23, 23, 23, 92}, {23, 23, 23, 92}},
      {4, 32, {23, 23, 23, 255}, {23, 23, 23, 255}},          // the square beside the ring
      {32, 14, {255, 255, 255, 255}, {255, 255, 255, 255}},   // on the ring
      {12, 24, {164, 164, 164, 255}, {164, 164, 164, 255}},   // the ring's soft edge
      {32, 32, {239, 68, 68, 255}, {23, 23, 23, 255}},        // the dot, or grey inside the ring
      {21, 32, {239, 68, 68, 255}, {23, 23, 23, 255}},
      {23, 24, {53, 29, 29, 255}, {23, 23, 23, 255}},         // the dot's soft edge
  };
  // Both frames must be 64 by 64 and valid before pixels are indexed at stride 64.
  for (const auto* frame : {&frames.dot, &frames.ring}) {
    ASSERT_EQ(frame->width, 64);
    ASSERT_EQ(frame->height, 64);
    ASSERT_TRUE(frame->valid());
  }
  auto pixel = [](const framework::RgbaImage& image, int x, int y) {
    // The byte offset is (y * 64 + x) * 4. For pixel 32,14 that is (896 + 32) * 4 = 3712, read as
    // R, G, B, A.
    const auto* px = &image.pixels[(static_cast<std::size_t>(y) * 64 + x) * 4];
    return Rgba{px[0], px[1], px[2], px[3]};
  };
  // Each point is read from both frames: they match everywhere except where the dot lies inside
  // the ring.
  for (const Point& point : points) {
    SCOPED_TRACE(testing::Message() << "pixel " << point.x << "," << point.y);
    EXPECT_EQ(pixel(frames.dot, point.x, point.y), point.dot);
    EXPECT_EQ(pixel(frames.ring, point.x, point.y), point.ring);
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

// A stored frame that does not decode, or a missing window icon, stops the
// start with a fatal error that says why.
TEST(TrayStartDeathTest, AFrameThatDoesNotDecodeOrAMissingWindowIconIsFatal) {
#ifdef _WIN32
  GTEST_SKIP() << "death tests do not run under Wine";
#endif
  const std::span<const std::uint8_t> dot = manifest::tray_dot_png();
  const std::vector<std::uint8_t> not_png{'n', 'o', 't', ' ', 'p', 'n', 'g'};
  const struct {
    const char* name;
    std::span<const std::uint8_t> png;
  } frames[] = {{"cut in half", dot.first(dot.size() / 2)}, {"not a PNG", not_png}, {"empty", {}}};
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.name);
    // Each call must die. The output holds a line starting "panicked at", then the invalid-PNG
    // message with a non-empty reason.
    EXPECT_DEATH((void)ravlo::decode_blink_frame(frame.png), "panicked at .*\ntray icon: invalid PNG: .+");
  }

  EXPECT_DEATH((void)ravlo::tray_idle_icon(std::nullopt), "panicked at .*\nthe application has no default window icon");
  // A 32 by 32 image needs 32 * 32 * 4 = 4096 bytes; ten bytes must be reported as broken, with
  // both numbers in the message.
  const framework::RgbaImage broken{32, 32, std::vector<std::uint8_t>(10)};
  EXPECT_DEATH((void)ravlo::tray_idle_icon(broken), "the default window icon is broken: 32 x 32 pixels in 10 bytes");
}

TEST(PanicHookDeathTest, AFatalErrorIsLoggedUnderRavloThenReportedOnStandardError) {
#ifdef _WIN32
  GTEST_SKIP() << "death tests do not run under Wine";
#endif
  // The sink is set inside the death statement, so it exists only in the child process, and it
  // prints Error records to stderr with their target. The expected output is the record under
  // target ravlo, marked "panic: ", followed by the hook's own report. The reported location is
  // this test file, where panic was called.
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
