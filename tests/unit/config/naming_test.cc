/*
 * Tests render_name_template, sanitize_file_name and unique_path, which together turn the name
 * template, a game name and a local time into a free file path. The cases fix the template rules:
 * ${game}, ${time:FORMAT} with date tokens and [literal] brackets, any other text kept, and the
 * result cleaned so that colons become '-', slashes become '_', and an empty name or ".." becomes
 * "recording". Cleaning also trims blanks and trailing dots and caps the length on a character
 * boundary. unique_path adds .mp4 and the first free " (n)" from 2, creating nothing.
 */
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/naming.h"
#include "support/test_env.h"

namespace config {
namespace {

namespace fs = std::filesystem;

// Thursday afternoon, 13:04:05, with a last field of 8 * 3600 that none of the expected names
// depends on.
constexpr LocalDateTime kAfternoon{2025, 1, 2, 13, 4, 5, 8 * 3600};

LocalDateTime at(int hour, int minute, int second = 0) { return LocalDateTime{2025, 1, 2, hour, minute, second, 0}; }

TEST(RenderNameTemplate, PlaceholdersAndTokens) {
  struct Case {
    const char* name_template;
    const char* game;
    LocalDateTime time;
    const char* expected;
  };
  // YYY renders as 25Y (YY, then a literal Y); hh and h are 12-hour, so 0 and 12 both give 12 and
  // 13 gives 01 or 1; year 987 is padded to 0987; an unclosed [ keeps the text after it.
  const Case cases[] = {
      {"${game}_${time:YYYY-MM-DD HH:mm:ss}", "LOL", kAfternoon, "LOL_2025-01-02 13-04-05"},
      {"${time:YY M D H m s}", "g", kAfternoon, "25 1 2 13 4 5"},
      {"${time:YYYYY}", "g", kAfternoon, "2025Y"},
      {"${time:YYY}", "g", kAfternoon, "25Y"},
      {"${time:[HH]HH}", "g", at(13, 0), "HH13"},
      {"${time:[HH}", "g", at(13, 0), "HH"},
      {"${time:[]x[a]}", "g", kAfternoon, "xa"},
      {"${time:hh}", "g", at(0, 30), "12"},
      {"${time:hh}", "g", at(12, 30), "12"},
      {"${time:hh}", "g", at(13, 5), "01"},
      {"${time:h}", "g", at(0, 7, 9), "12"},
      {"${time:h}", "g", at(13, 7), "1"},
      {"${time:年YYYY月}", "g", kAfternoon, "年2025月"},
      {"${time:ZqQ}", "g", kAfternoon, "ZqQ"},
      {"${game", "LOL", kAfternoon, "${game"},
      {"${GAME}${time}${game:x}", "LOL", kAfternoon, "${GAME}${time}${game-x}"},
      {"${game}${time:}", "LOL", kAfternoon, "LOL"},
      {"${time:}", "LOL", kAfternoon, "recording"},
      {"..", "LOL", kAfternoon, "recording"},
      {"${game}", "Game: X", kAfternoon, "Game- X"},
      {"${game}/${time:YYYY}", "LOL", kAfternoon, "LOL_2025"},
      {"${game}.mp4", "LOL", kAfternoon, "LOL.mp4"},
      {"a${game}b${game}c", "X", kAfternoon, "aXbXc"},
      {"${time:YYYY}", "g", LocalDateTime{987, 3, 4, 5, 6, 7, 0}, "0987"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_name_template(c.name_template, c.game, c.time), c.expected) << c.name_template;
  }
}

TEST(SanitizeFileName, Cleans) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"  a.b. . ", "a.b"},
      {".hidden", ".hidden"},
      {"\t\r\n\t", "recording"},
      {"", "recording"},
      {"a<b>c|d", "a_b_c_d"},
      {"\"*/?\\:", "_____-"},
      {std::string("a\x00" "b\x1f" "c\x7f", 6), "abc"},
      {"a\xC2\x85\xC2\x9F" "b", "ab"},                  // U+0085 and U+009F dropped
      {"\xE3\x80\x80名字\xC2\xA0", "名字"},              // ideographic space and NBSP trimmed
      {"x.\xE3\x80\x80.", "x.\xE3\x80\x80"},            // white space uncovered by dot stripping stays
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},               // a stray byte becomes U+FFFD
      {"游戏 😀", "游戏 😀"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.text), c.expected) << c.text;
  }
}

TEST(SanitizeFileName, CapsLongNamesOnACharacterBoundary) {
  // kMaxFileNameBytes caps a name of 300 ASCII bytes.
  EXPECT_EQ(sanitize_file_name(std::string(300, 'a')), std::string(kMaxFileNameBytes, 'a'));

  // Three-byte characters: 66 of them fit in 200 bytes.
  std::string chinese;
  for (int i = 0; i < 100; ++i) {
    chinese += "录";
  }
  const auto capped = sanitize_file_name(chinese);
  // 66 characters take 198 bytes; a 67th would need 201, so the cut falls before it rather than
  // inside it.
  EXPECT_EQ(capped.size(), 198u);
  EXPECT_EQ(capped.substr(0, 3), "录");

  // A cut that ends on dots and blanks is trimmed again.
  const auto trimmed = sanitize_file_name(std::string(195, 'a') + " . . . . . b");
  // 195 a's and " . . . . . b" come to 207 bytes; the 200-byte cut leaves 195 a's and " . . ",
  // which trimming removes.
  EXPECT_EQ(trimmed, std::string(195, 'a'));
}

class UniquePathTest : public ::testing::Test {
 protected:
  void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }

  test_support::TempFolder temp_{"ravlo-naming-test"};
  fs::path dir_ = temp_.path();
};

// An existing file, a folder and a dangling link each count as taken; a name that already ends in
// .mp4 still gets .mp4 added.
TEST_F(UniquePathTest, CountsFromTwoPastEverythingThatExists) {
  EXPECT_EQ(unique_path(dir_, "x"), dir_ / "x.mp4");
  EXPECT_FALSE(fs::exists(dir_ / "x.mp4"));  // creates nothing

  touch("x.mp4");
  EXPECT_EQ(unique_path(dir_, "x"), dir_ / "x (2).mp4");
  touch("x (2).mp4");
  EXPECT_EQ(unique_path(dir_, "x"), dir_ / "x (3).mp4");

  fs::create_directory(dir_ / "y.mp4");
  EXPECT_EQ(unique_path(dir_, "y"), dir_ / "y (2).mp4");

#ifndef _WIN32
  fs::create_symlink(dir_ / "nowhere", dir_ / "z.mp4");
  EXPECT_EQ(unique_path(dir_, "z"), dir_ / "z (2).mp4");
#endif

  EXPECT_EQ(unique_path(dir_, "v.mp4"), dir_ / "v.mp4.mp4");
}

}  // namespace
}  // namespace config
