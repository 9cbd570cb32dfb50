/*
 * Checks the UTF-8/UTF-16 conversions, the path-from-text helpers and the Windows full-path test
 * through table-driven cases. Valid text, including an embedded NUL, must survive the round trip.
 * Each broken surrogate or bad UTF-8 byte must become U+FFFD instead of making the conversion
 * fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/common/full_path.h"
#include "platform/common/path_text.h"
#include "platform/common/utf16.h"

namespace {

using namespace std::string_literals;

TEST(Utf16, RoundTripsChineseEmojiAndAscii) {
  // The "s" literals keep the embedded NUL in "a\0b"; a plain char pointer would stop at it, and
  // the round trip would only test "a".
  for (const std::string& text : {""s, "Game.exe"s, "无畏契约"s, "🎮 录像 x"s, "a\0b"s}) {
    EXPECT_EQ(platform::utf16_to_utf8(platform::utf8_to_utf16(text)), text) << text;
  }
  // A code point above U+FFFF becomes a surrogate pair, so the emoji gives two units after the
  // single unit for 'a'.
  EXPECT_EQ(platform::utf8_to_utf16("a😀"), (std::u16string{u'a', 0xD83D, 0xDE00}));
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
  // A lone surrogate gives one replacement and makes is_valid_utf16 false, while the valid units
  // around it are kept. The third case shows that a high surrogate followed by another unit is not
  // paired with a later low one.
  for (const Case& c : cases) {
    EXPECT_EQ(platform::utf16_to_utf8(c.units), c.utf8);
    EXPECT_EQ(platform::is_valid_utf16(c.units), c.valid);
  }
  // Invalid UTF-8 becomes one U+FFFD per bad byte.
  EXPECT_EQ(platform::utf8_to_utf16("x\xFF" "y"), (std::u16string{u'x', 0xFFFD, u'y'}));
}

TEST(PathText, KeepsChineseAndEmojiNames) {
  for (const std::string& name : {"视频"s, "Ravlo 🎮"s, "三角洲行动_2026-12-14 14.00.00.mp4"s}) {
    // Each name goes to a path and back unchanged. After joining a non-ASCII child, filename() and
    // parent_path() return exactly the two UTF-8 parts.
    const std::filesystem::path folder = platform::path_from_utf8(name);
    EXPECT_EQ(platform::path_to_utf8(folder), name);
    const std::filesystem::path joined = folder / platform::path_from_utf8("子文件夹");
    EXPECT_EQ(platform::path_to_utf8(joined.filename()), "子文件夹");
    EXPECT_EQ(platform::path_to_utf8(joined.parent_path()), name);
  }
}

TEST(WindowsFullPath, DriveLetterOrShareFollowedByARoot) {
  struct Case {
    const char* path;
    bool full;
  };
  const Case cases[] = {
      {"D:\\Videos\\Ravlo", true}, {"d:\\", true},          {"C:/Games", true},
      {"\\\\server\\share", true}, {"\\\\server\\share\\视频", true}, {"//nas/videos/x", true},
      {"", false},                 {"Videos", false},       {"\\Videos", false},
      {"D:Videos", false},         {"D:", false},           {"\\\\server", false},
      {"\\\\server\\", false},     {"\\\\\\share", false},  {"1:\\x", false},
      {"/home/user/Videos", false},
  };
  // A path counts as full when it has a drive letter, a colon and a slash of either kind, or two
  // leading slashes, a server and a share. Drive-relative forms like "D:Videos", a bare "\Videos",
  // a missing server or share, a digit as the drive, and POSIX paths do not count.
  for (const Case& c : cases) EXPECT_EQ(platform::is_windows_full_path(c.path), c.full) << c.path;
}

}  // namespace
