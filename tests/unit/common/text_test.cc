/*
 * Tests the text helpers. Strict UTF-8 validation is compared with replacing decode. Conversions
 * between UTF-8 and UTF-16 must round-trip and replace bad units. Paths convert to and from UTF-8,
 * and the exact form refuses paths that no UTF-8 text can name.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/path_text.h"
#include "common/utf16.h"
#include "common/utf8.h"

namespace {

using namespace std::string_literals;

TEST(Utf8, StrictDecodeRefusesWhatReplacementDecodeSkipsByOneByte) {
  struct Case {
    std::string text;
    bool valid;
    std::u32string replaced;  // decode_or_replace over the whole text
  };
  const Case cases[] = {
      {"a", true, U"a"},
      {"视频", true, U"视频"},
      {"🎮", true, U"🎮"},
      {"\xC0\xAF", false, U"\uFFFD\uFFFD"},              // overlong '/'
      {"\xED\xA0\x80", false, U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xF4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"x\xE8\xA7", false, U"x\uFFFD\uFFFD"},            // cut short
      {"\xFFy", false, U"\uFFFDy"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::utf8::is_valid(c.text), c.valid) << c.text;
    std::u32string replaced;
    std::string encoded;
    // decode_or_replace moves pos past each code point it reads, and by one byte on a bad
    // sequence, so each bad byte yields one U+FFFD.
    for (std::size_t pos = 0; pos < c.text.size();) {
      const char32_t code_point = common::utf8::decode_or_replace(c.text, pos);
      replaced += code_point;
      common::utf8::append(encoded, code_point);
    }
    EXPECT_EQ(replaced, c.replaced) << c.text;
    // replace_invalid must equal the re-encoding of that same per-code-point decode.
    EXPECT_EQ(common::utf8::replace_invalid(c.text), encoded) << c.text;
    if (c.valid) {
      // Valid text survives the round trip byte for byte.
      EXPECT_EQ(encoded, c.text);
    }
  }
  // decode gives nothing at the end of the text, and at byte 1 of "a视" it reads the three-byte
  // character.
  EXPECT_FALSE(common::utf8::decode("", 0));
  EXPECT_EQ(common::utf8::decode("a视", 1)->length, 3u);
}

TEST(Utf16, RoundTripsChineseEmojiAndAscii) {
  // "a\0b"s keeps its embedded NUL, so the length-3 text must round-trip whole.
  for (const std::string& text : {""s, "Game.exe"s, "无畏契约"s, "🎮 录像 x"s, "a\0b"s}) {
    EXPECT_EQ(common::utf16_to_utf8(common::utf8_to_utf16(text)), text) << text;
  }
  // A code point above U+FFFF becomes a surrogate pair.
  EXPECT_EQ(common::utf8_to_utf16("a😀"), (std::u16string{u'a', 0xD83D, 0xDE00}));
}

TEST(Utf16, ReplacesWhatIsNotValid) {
  struct Case {
    std::u16string units;
    std::string utf8;
    bool valid;
  };
  const Case cases[] = {
      {{u'a', 0xD83D}, "a\xEF\xBF\xBD", false},             // high surrogate at the end
      {{0xDE00, u'b'}, "\xEF\xBF\xBD" "b", false},          // low surrogate alone
      {{0xD83D, u'c', 0xDE00}, "\xEF\xBF\xBD" "c\xEF\xBF\xBD", false},
      {{0xD83D, 0xDE00}, "😀", true},
  };
  for (const Case& c : cases) {
    // Each unpaired surrogate becomes U+FFFD (EF BF BD in UTF-8), and the unit after it is kept.
    EXPECT_EQ(common::utf16_to_utf8(c.units), c.utf8);
    EXPECT_EQ(common::is_valid_utf16(c.units), c.valid);
  }
  // Invalid UTF-8 becomes one U+FFFD per bad byte.
  EXPECT_EQ(common::utf8_to_utf16("x\xFF" "y"), (std::u16string{u'x', 0xFFFD, u'y'}));
}

TEST(PathText, KeepsChineseAndEmojiNames) {
  for (const std::string& name : {"视频"s, "Ravlo 🎮"s, "三角洲行动_2026-12-14 14.00.00.mp4"s}) {
    const std::filesystem::path folder = common::path_from_utf8(name);
    EXPECT_EQ(common::path_to_utf8(folder), name);
    const std::filesystem::path joined = folder / common::path_from_utf8("子文件夹");
    // Joining and splitting keep each name exact.
    EXPECT_EQ(common::path_to_utf8(joined.filename()), "子文件夹");
    EXPECT_EQ(common::path_to_utf8(joined.parent_path()), name);
  }
}

// A path the text cannot name exactly: bytes that are not UTF-8 on Linux, an
// unpaired surrogate on Windows.
TEST(PathText, ExactTextOnlyForPathsThatAreUtf8) {
  EXPECT_EQ(common::path_to_utf8_exact(common::path_from_utf8("视频/🎮.mp4")), "视频/🎮.mp4");
#ifdef _WIN32
  const std::filesystem::path broken(std::wstring{L'a', static_cast<wchar_t>(0xD83D)});
#else
  const std::filesystem::path broken(std::string("a\xFF"));
#endif
  // The exact form gives none instead of a repaired text.
  EXPECT_EQ(common::path_to_utf8_exact(broken), std::nullopt);
}

}  // namespace
