/*
 * Tests config_to_json, config_to_pretty_json and builtin_config. The pretty text of the built-in
 * settings is compared byte for byte with kBuiltinText after its @OUT_DIR@ mark is replaced by
 * this platform's save folder, and written text is read back with config_from_text to check that
 * it gives the same Config. Other tests fix how builtin_config picks an absolute save folder, the
 * key order and layout of both writers, string escapes, and that any path with no UTF-8 form makes
 * both writers fail with one message.
 */
#include <algorithm>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "config/config.h"
#include "support/test_env.h"

namespace config {
namespace {

using std::filesystem::path;

// Full paths in this system's own form, and the JSON text of the built-in
// save folder below kVideos.
#ifdef _WIN32
const char* const kVideos = "C:\\Users\\u\\Videos";
const char* const kHome = "C:\\Users\\u";
const char* const kV = "C:\\v";
const char* const kH = "C:\\h";
constexpr const char* kOutDirJson = R"("C:\\Users\\u\\Videos\\Ravlo")";
#else
const char* const kVideos = "/home/u/Videos";
const char* const kHome = "/home/u";
const char* const kV = "/v";
const char* const kH = "/h";
constexpr const char* kOutDirJson = R"("/home/u/Videos/Ravlo")";
#endif

// A path no UTF-8 text names: Linux bytes that are not UTF-8, a Windows
// unpaired surrogate.
path path_not_utf8() {
#ifdef _WIN32
  return path(std::wstring(L"C:\\v\\") + wchar_t(0xD800));
#else
  return path("/v/\xff\xfe");
#endif
}

// Only the first mark is replaced; kBuiltinText holds exactly one.
std::string with_out_dir(std::string text) {
  const std::string mark = "@OUT_DIR@";
  text.replace(text.find(mark), mark.size(), kOutDirJson);
  return text;
}

constexpr const char* kBuiltinText = R"({
  "games": [
    {
      "name": "LOL",
      "exes": [
        "League of Legends.exe",
        "LeagueClientUx.exe"
      ],
      "enabled": true,
      "scope": null
    },
    {
      "name": "无畏契约",
      "exes": [
        "VALORANT-Win64-Shipping.exe"
      ],
      "enabled": true,
      "scope": null
    },
    {
      "name": "三角洲行动",
      "exes": [
        "DeltaForceClient-Win64-Shipping.exe"
      ],
      "enabled": true,
      "scope": null
    },
    {
      "name": "Apex",
      "exes": [
        "r5apex.exe",
        "r5apex_dx12.exe"
      ],
      "enabled": true,
      "scope": null
    }
  ],
  "scope": "window",
  "out_dir": @OUT_DIR@,
  "resolution": 1080,
  "name_template": "${game}_${time:YYYY-MM-DD HH:mm:ss}",
  "mic_enabled": true,
  "mic_device": null,
  "autostart": true,
  "continue_after_exit": false,
  "pending": [],
  "recording": null
})";

TEST(ConfigWrite, BuiltinSettingsPrettyLayout) {
  const Config builtin = builtin_config(common::path_from_utf8(kVideos), common::path_from_utf8(kHome));
  auto text = config_to_pretty_json(builtin);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), with_out_dir(kBuiltinText));
  // 48 lines, counted as newlines plus one, because the text ends at the closing brace with no
  // newline after it.
  EXPECT_EQ(std::count(text.value().begin(), text.value().end(), '\n') + 1, 48);
  EXPECT_EQ(text.value().back(), '}');

  auto back = config_from_text(text.value());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), builtin);
}

// The videos folder is used only when it is given and absolute; otherwise home/Ravlo; with neither
// folder the result is still absolute.
TEST(ConfigWrite, BuiltinSaveFolderIsAlwaysAbsolute) {
  const path v = common::path_from_utf8(kV);
  const path h = common::path_from_utf8(kH);
  EXPECT_EQ(builtin_config(v, h).out_dir, v / "Ravlo");
  EXPECT_EQ(builtin_config(std::nullopt, h).out_dir, h / "Ravlo");
  EXPECT_EQ(builtin_config(path("relative"), h).out_dir, h / "Ravlo");
  EXPECT_TRUE(builtin_config(std::nullopt, std::nullopt).out_dir.is_absolute());
  EXPECT_TRUE(builtin_config().out_dir.is_absolute());
}

#ifndef _WIN32
// HOME points at a temporary folder and XDG_CONFIG_HOME is unset, so the user-dirs file is read
// from HOME/.config and its $HOME is expanded; once the file is removed the fallback is
// home/Ravlo.
TEST(ConfigWrite, BuiltinSaveFolderFollowsTheUserVideosFolder) {
  const test_support::TempFolder temp("ravlo-home");
  const path home = temp.path();
  const test_support::ScopedEnv home_env("HOME", temp.utf8());
  const test_support::ScopedEnv config_home_env("XDG_CONFIG_HOME", std::nullopt);

  std::filesystem::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
  const auto with_videos = builtin_config().out_dir;
  std::filesystem::remove(home / ".config" / "user-dirs.dirs");
  const auto without_videos = builtin_config().out_dir;

  EXPECT_EQ(with_videos, home / "Filme" / "Ravlo");
  EXPECT_EQ(without_videos, home / "Ravlo");
}
#endif

TEST(ConfigWrite, CompactFormAndFilledValues) {
  Config config;
  config.games = {Game{"G", {}, false, Scope::Monitor}};
  config.scope = Scope::Monitor;
  config.out_dir = "/o";
  // The u32 maximum is written as a plain integer and read back unchanged.
  config.resolution = 4294967295u;
  config.mic_device = "mic";
  config.pending = {"/p/1.mp4", "/p/2.mp4"};
  config.recording = std::filesystem::path("/r");
  auto compact = config_to_json(config);
  ASSERT_TRUE(compact.ok()) << compact.error();
  EXPECT_EQ(compact.value(),
            R"({"games":[{"name":"G","exes":[],"enabled":false,"scope":"monitor"}],"scope":"monitor",)"
            R"("out_dir":"/o","resolution":4294967295,"name_template":"","mic_enabled":false,"mic_device":"mic",)"
            R"("autostart":false,"continue_after_exit":false,"pending":["/p/1.mp4","/p/2.mp4"],"recording":"/r"})");

  auto pretty = config_to_pretty_json(config);
  ASSERT_TRUE(pretty.ok());
  // An empty array stays on one line as [], while a non-empty one puts each item on its own line,
  // indented two spaces per level.
  EXPECT_NE(pretty.value().find("      \"exes\": [],\n"), std::string::npos);
  EXPECT_NE(pretty.value().find("  \"pending\": [\n    \"/p/1.mp4\",\n    \"/p/2.mp4\"\n  ],\n"), std::string::npos);
  EXPECT_EQ(config_from_text(pretty.value()).value(), config);
  EXPECT_EQ(config_from_text(compact.value()).value(), config);
}

TEST(ConfigWrite, Escapes) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/é游戏😀", "\"\x7f/é游戏😀\""},
      {"C:\\Users\\x", R"("C:\\Users\\x")"},
  };
  for (const auto& c : cases) {
    Config config;
    config.name_template = c.text;
    auto json = config_to_json(config);
    ASSERT_TRUE(json.ok());
    EXPECT_NE(json.value().find("\"name_template\":" + c.written + ","), std::string::npos) << json.value();
    EXPECT_EQ(config_from_text(json.value()).value().name_template, c.text);
  }
}

// A bad path in out_dir, in one pending entry or in recording each makes both writers fail with
// the same message.
TEST(ConfigWrite, PathThatIsNotUtf8FailsBothWriters) {
  const path bad = path_not_utf8();
  Config in_out_dir;
  in_out_dir.out_dir = bad;
  Config in_pending;
  in_pending.pending = {"/ok", bad};
  Config in_recording;
  in_recording.recording = bad;
  for (const Config* config : {&in_out_dir, &in_pending, &in_recording}) {
    auto pretty = config_to_pretty_json(*config);
    ASSERT_FALSE(pretty.ok());
    EXPECT_EQ(pretty.error(), "path contains invalid UTF-8 characters");
    auto compact = config_to_json(*config);
    ASSERT_FALSE(compact.ok());
    EXPECT_EQ(compact.error(), "path contains invalid UTF-8 characters");
  }
}

}  // namespace
}  // namespace config
