/*
 * Tests config_from_text and config_from_value, which turn JSON into a Config. kValid is one
 * complete object, and with() builds each refused case by changing one piece of it, so each
 * failure comes from a single change; the checks look for a phrase in the error text, not the
 * whole message. The tests fix which shapes are accepted: required and optional keys, unknown keys
 * of any shape ignored, a scope as a string or a single-key object, and an array form of eight to
 * eleven positional values. They also fix what is refused: duplicate keys, wrong types, integers
 * outside u32, bad text, and nesting past the limit.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/path_text.h"
#include "config/config.h"

namespace config {
namespace {

// A complete settings object; each case below changes one thing in it.
constexpr const char* kValid = R"({
  "games": [{"name": "G", "exes": ["g.exe"], "enabled": true, "scope": null}],
  "scope": "window",
  "out_dir": "/v/Ravlo",
  "resolution": 1080,
  "name_template": "${game}",
  "mic_enabled": true,
  "mic_device": null,
  "autostart": false,
  "continue_after_exit": true,
  "pending": ["/v/a.mp4"],
  "recording": "/v/.ravlo-tmp/1"
})";

// Only the first match is replaced; the EXPECT_NE reports a case whose search text is no longer in
// kValid, since replace with npos as the position would throw out_of_range.
std::string with(std::string_view from, std::string_view to) {
  std::string text = kValid;
  const auto pos = text.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  return text.replace(pos, from.size(), to);
}

TEST(ConfigRead, ReadsEveryKey) {
  auto config = config_from_text(kValid);
  ASSERT_TRUE(config.ok()) << config.error();
  // Aggregate initialization follows the order of Config's fields, which matches the order of the
  // keys in kValid.
  const Config expected{{Game{"G", {"g.exe"}, true, std::nullopt}},
                        Scope::Window,
                        "/v/Ravlo",
                        1080,
                        "${game}",
                        true,
                        std::nullopt,
                        false,
                        true,
                        {"/v/a.mp4"},
                        std::filesystem::path("/v/.ravlo-tmp/1")};
  EXPECT_EQ(config.value(), expected);
}

struct RefusedCase {
  const char* what;
  std::string text;
  const char* message_part;
};

TEST(ConfigRead, RefusesBrokenSettings) {
  const RefusedCase cases[] = {
      {"repeated key, equal values", with(R"("scope": "window",)", R"("scope": "window", "scope": "window",)"),
       "duplicate field `scope`"},
      {"repeated games", with(R"("scope": "window",)", R"("games": [], "scope": "window",)"),
       "duplicate field `games`"},
      {"repeated game key", with(R"("enabled": true,)", R"("enabled": true, "enabled": true,)"),
       "duplicate field `enabled`"},
      {"missing autostart", with(R"("autostart": false,)", ""), "missing field `autostart`"},
      {"missing game exes", with(R"("exes": ["g.exe"],)", ""), "missing field `exes`"},
      {"scope in capitals", with(R"("scope": "window")", R"("scope": "Window")"), "unknown variant `Window`"},
      {"scope object, two keys", with(R"("scope": "window")", R"("scope": {"window": null, "monitor": null})"),
       "single key"},
      {"scope object, value", with(R"("scope": "window")", R"("scope": {"window": 1})"), "scope"},
      {"scope object, other key", with(R"("scope": "window")", R"("scope": {"screen": null})"),
       "unknown variant `screen`"},
      {"resolution with fraction", with("1080,", "1080.0,"), "floating point `1080.0`"},
      {"resolution with exponent", with("1080,", "1e3,"), "resolution"},
      {"negative resolution", with("1080,", "-1,"), "integer `-1`, expected u32"},
      {"resolution past u32", with("1080,", "4294967296,"), "integer `4294967296`"},
      {"resolution as text", with("1080,", "\"1080\","), "resolution"},
      {"pending null", with(R"(["/v/a.mp4"])", "null"), "invalid type: null"},
      {"null boolean", with(R"("mic_enabled": true)", R"("mic_enabled": null)"), "mic_enabled"},
      {"boolean as number", with(R"("autostart": false)", R"("autostart": 0)"), "autostart"},
      {"NUL in a path", with(R"("/v/Ravlo")", R"("/v/Rav\u0000lo")"), "NUL"},
      {"NUL in a pending path", with(R"("/v/a.mp4")", R"("/v/\u0000.mp4")"), "NUL"},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kValid), "line 1 column 1"},
      {"empty text", "", "EOF"},
      {"blank text", " \n\t", "EOF"},
      {"truncated", std::string(kValid).substr(0, 100), "EOF"},
      {"trailing brace", std::string(kValid) + "}", "trailing characters"},
      {"trailing value", std::string(kValid) + " 1", "trailing characters"},
      {"form feed around the value", std::string(kValid) + "\f", "trailing characters"},
      {"lone surrogate", with(R"("${game}")", R"("\ud800")"), "surrogate"},
      {"invalid UTF-8", with(R"("${game}")", "\"\xC3\x28\""), "UTF-8"},
      {"raw control character", with(R"("${game}")", "\"a\tb\""), "control character"},
      {"top level is a number", "5", "expected struct Config"},
      {"nesting past the limit", R"({"future": )" + std::string(100000, '['), "recursion limit"},
  };
  // Every case must fail, and its error must contain the given phrase; the case name and the full
  // error are printed when it does not.
  for (const auto& c : cases) {
    auto config = config_from_text(c.text);
    ASSERT_FALSE(config.ok()) << c.what;
    EXPECT_NE(config.error().find(c.message_part), std::string::npos) << c.what << ": " << config.error();
  }
}

// The fourth game comes as an array of three; the key "future" appears twice and holds a repeated
// "x", which is accepted because unknown keys are not checked for duplicates.
TEST(ConfigRead, DefaultsAndTolerances) {
  // Optional keys left out, an unknown key of any shape, scopes in both forms.
  const std::string text = R"( {
    "games": [
      {"name": "A", "exes": [], "enabled": false},
      {"name": "B", "exes": ["b.exe"], "enabled": true, "scope": {"monitor": null}},
      {"name": "C", "exes": ["c.exe"], "enabled": true, "scope": "window"},
      ["D", ["d.exe"], true]
    ],
    "future": {"nested": [1, {"x": null, "x": 2}]},
    "scope": {"window": null},
    "out_dir": "相对/路径",
    "resolution": 0,
    "name_template": "",
    "mic_enabled": false,
    "autostart": true,
    "future": 7
  } )";
  auto config = config_from_text(text);
  ASSERT_TRUE(config.ok()) << config.error();
  const Config& c = config.value();
  ASSERT_EQ(c.games.size(), 4u);
  EXPECT_EQ(c.games[0], (Game{"A", {}, false, std::nullopt}));
  EXPECT_EQ(c.games[1].scope, Scope::Monitor);
  EXPECT_EQ(c.games[2].scope, Scope::Window);
  EXPECT_EQ(c.games[3], (Game{"D", {"d.exe"}, true, std::nullopt}));
  EXPECT_EQ(c.scope, Scope::Window);
  EXPECT_EQ(c.out_dir, common::path_from_utf8("相对/路径"));
  EXPECT_EQ(c.resolution, 0u);
  EXPECT_EQ(c.mic_device, std::nullopt);
  // The four omitted optional keys take their defaults: mic_device and recording empty,
  // continue_after_exit false, pending empty.
  EXPECT_FALSE(c.continue_after_exit);
  EXPECT_TRUE(c.pending.empty());
  EXPECT_EQ(c.recording, std::nullopt);

  // 4294967295 is the largest u32 and is accepted, while one more is refused above.
  auto max = config_from_text(with("1080,", "4294967295,"));
  ASSERT_TRUE(max.ok()) << max.error();
  EXPECT_EQ(max.value().resolution, 4294967295u);
}

// Positions follow the key order: games, scope, out_dir, resolution, name_template, mic_enabled,
// mic_device and autostart are required; continue_after_exit, pending and recording may follow; a
// game array needs three or four items.
TEST(ConfigRead, ArrayForm) {
  const std::string eight = R"([[], "monitor", "/o", 720, "t", false, "mic-1", true])";
  auto config = config_from_text(eight);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config.value().scope, Scope::Monitor);
  EXPECT_EQ(config.value().resolution, 720u);
  EXPECT_EQ(config.value().mic_device, std::optional<std::string>("mic-1"));
  EXPECT_TRUE(config.value().autostart);
  EXPECT_FALSE(config.value().continue_after_exit);
  EXPECT_TRUE(config.value().pending.empty());
  EXPECT_EQ(config.value().recording, std::nullopt);

  const std::string eleven = R"([[], "window", "/o", 720, "t", false, null, true, true, ["/p"], "/r"])";
  auto full = config_from_text(eleven);
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_TRUE(full.value().continue_after_exit);
  EXPECT_EQ(full.value().recording, std::optional<std::filesystem::path>("/r"));

  // Seven or twelve values are refused, as are games of two or five items, and a null
  // continue_after_exit in the ninth place.
  const char* refused[] = {
      R"([[], "window", "/o", 720, "t", false, null])",                                  // seven
      R"([[], "window", "/o", 720, "t", false, null, true, true, [], null, 1])",         // twelve
      R"([[["G", ["g.exe"]]], "window", "/o", 720, "t", false, null, true])",            // game of two
      R"([[["G", ["g.exe"], true, null, 1]], "window", "/o", 720, "t", false, null, true])",  // game of five
      R"([[], "window", "/o", 720, "t", false, null, true, null])",  // continue_after_exit null
  };
  for (const char* text : refused) {
    EXPECT_FALSE(config_from_text(text).ok()) << text;
  }
}

// A value already parsed goes through the same checks: a missing field gives the same exact
// message, and the integer rules still apply.
TEST(ConfigRead, ParsedValueFollowsTheSameRules) {
  auto value = nlohmann::json::parse(kValid);
  auto config = config_from_value(value);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config.value(), config_from_text(kValid).value());

  value.erase("name_template");
  EXPECT_EQ(config_from_value(value).error(), "missing field `name_template`");

  auto fraction = nlohmann::json::parse(kValid);
  fraction["resolution"] = 1080.0;
  EXPECT_FALSE(config_from_value(fraction).ok());

  auto negative = nlohmann::json::parse(kValid);
  negative["resolution"] = -1;
  EXPECT_FALSE(config_from_value(negative).ok());

  nlohmann::json deep = nlohmann::json::array();
  // The nesting is built by walking a pointer down, 100000 arrays deep, so the limit is reached
  // through config_from_value and not through the parser.
  nlohmann::json* innermost = &deep;
  for (int i = 0; i < 100000; ++i) {
    innermost->push_back(nlohmann::json::array());
    innermost = &innermost->back();
  }
  auto with_deep = nlohmann::json::parse(kValid);
  with_deep["future"] = std::move(deep);
  EXPECT_EQ(config_from_value(with_deep).error(), "recursion limit exceeded");

  // An ordered_json value is accepted too, and its mic_device is read like the others.
  auto ordered = nlohmann::ordered_json::parse(kValid);
  ordered["mic_device"] = "dev";
  auto from_ordered = config_from_value(ordered);
  ASSERT_TRUE(from_ordered.ok()) << from_ordered.error();
  EXPECT_EQ(from_ordered.value().mic_device, std::optional<std::string>("dev"));
}

}  // namespace
}  // namespace config
