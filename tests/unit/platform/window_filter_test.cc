/*
 * Tests top_window_filter and cut_title. top_window_filter decides from a WindowFacts record
 * whether a top-level window belongs in the list, and when it does it appends a WindowEntry with
 * title, handle, area and pid. cut_title bounds a title to 255 UTF-16 units. Each filter case
 * starts from plain_window and changes one attribute, so a failure names the fact that excluded or
 * admitted the window. The filter returns true exactly when it appended, and it appends in the
 * order of the calls.
 */
#include "platform/common/window_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::WindowFacts;

// This window passes every check: it is visible, titled and unowned, and it measures 1280 by 720
// (1380 - 100 and 770 - 50).
WindowFacts plain_window() {
  WindowFacts facts;
  facts.handle = 0x400001;
  facts.visible = true;
  facts.title = "Game";
  facts.left = 100;
  facts.top = 50;
  facts.right = 1380;
  facts.bottom = 770;
  facts.pid = 4242;
  return facts;
}

TEST(TopWindowFilter, ListsAPlainWindowWithItsAreaAndPid) {
  std::vector<platform::WindowEntry> list;
  ASSERT_TRUE(platform::top_window_filter(plain_window(), list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, "Game");
  EXPECT_EQ(list[0].hwnd, 0x400001u);
  // The area is width times height from the rectangle: 1280 * 720 = 921600.
  EXPECT_EQ(list[0].area, 1280 * 720);
  EXPECT_EQ(list[0].pid, 4242u);
}

TEST(TopWindowFilter, DecidesEachAttribute) {
  struct Case {
    const char* what;
    void (*change)(WindowFacts&);
    bool listed;
    std::int64_t area;
  };
  // Each change is a captureless lambda, so it converts to the plain function pointer held in
  // Case.
  const Case cases[] = {
      {"hidden", [](WindowFacts& f) { f.visible = false; }, false, 0},
      {"owned (transient)", [](WindowFacts& f) { f.has_owner = true; }, false, 0},
      {"tool window", [](WindowFacts& f) { f.tool_window = true; }, false, 0},
      {"cloaked (other desktop)", [](WindowFacts& f) { f.cloaked = true; }, false, 0},
      {"untitled", [](WindowFacts& f) { f.title.clear(); }, false, 0},
      {"zero width", [](WindowFacts& f) { f.right = f.left; }, false, 0},
      {"zero height", [](WindowFacts& f) { f.bottom = f.top; }, false, 0},
      {"unreadable rectangle", [](WindowFacts& f) { f.left = f.top = f.right = f.bottom = 0; }, false, 0},
      {"one pixel", [](WindowFacts& f) { f.left = 5, f.top = 5, f.right = 6, f.bottom = 6; }, true, 1},
      {"inverted width only", [](WindowFacts& f) { f.right = f.left - 10; }, false, 0},
      {"huge and owned", [](WindowFacts& f) { f.has_owner = true, f.right = 100000, f.bottom = 100000; }, false, 0},
      {"off screen", [](WindowFacts& f) { f.left = -32000, f.top = -32000, f.right = -31840, f.bottom = -31972; },
       true, 160 * 28},
      {"no pid", [](WindowFacts& f) { f.pid = 0; }, true, 1280 * 720},
  };
  // Only empty or inverted sizes exclude a window: a one-pixel window is listed, and an all-zero
  // rectangle is excluded as zero-sized. Position does not matter, so the window at -32000 lists
  // with 160 * 28 = 4480 (-31840 + 32000 and -31972 + 32000). A pid of 0 does not exclude either.
  for (const Case& c : cases) {
    WindowFacts facts = plain_window();
    c.change(facts);
    std::vector<platform::WindowEntry> list;
    EXPECT_EQ(platform::top_window_filter(facts, list), c.listed) << c.what;
    // ASSERT ends the case before list[0] is read when the count is wrong.
    ASSERT_EQ(list.size(), c.listed ? 1u : 0u) << c.what;
    if (c.listed) {
      EXPECT_EQ(list[0].area, c.area) << c.what;
    }
  }
}

TEST(TopWindowFilter, AppendsInCallOrder) {
  std::vector<platform::WindowEntry> list;
  WindowFacts top = plain_window();
  top.title = "top";
  WindowFacts skipped = plain_window();
  skipped.tool_window = true;
  WindowFacts below = plain_window();
  below.title = "below";
  // The skipped tool window leaves no gap, so the entries keep the order of the calls.
  for (const WindowFacts& facts : {top, skipped, below}) platform::top_window_filter(facts, list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].title, "top");
  EXPECT_EQ(list[1].title, "below");
}

TEST(CutTitle, KeepsAtMost255Utf16Units) {
  EXPECT_EQ(platform::cut_title("short"), "short");
  // 300 ASCII bytes are 300 UTF-16 units, cut to 255.
  EXPECT_EQ(platform::cut_title(std::string(300, 'a')), std::string(255, 'a'));

  // "游" is one UTF-16 unit (three UTF-8 bytes).
  std::string cjk;
  for (int i = 0; i < 300; ++i) cjk += "游";
  std::string cut_cjk;
  for (int i = 0; i < 255; ++i) cut_cjk += "游";
  // The limit counts UTF-16 units, not bytes: 255 CJK characters are 765 bytes and are all kept.
  EXPECT_EQ(platform::cut_title(cjk), cut_cjk);

  // U+1F3AE is a surrogate pair: cut in half it ends in U+FFFD.
  const std::string pad(254, 'a');
  // 254 'a' plus a surrogate pair make 256 units. The cut at 255 splits the pair, and the lone
  // high surrogate converts to the replacement character.
  EXPECT_EQ(platform::cut_title(pad + "\xF0\x9F\x8E\xAE" "b"), pad + "\xEF\xBF\xBD");
  // With 253 'a' the pair ends exactly at unit 255, so the pair is kept and only the 'b' is
  // dropped.
  EXPECT_EQ(platform::cut_title(std::string(253, 'a') + "\xF0\x9F\x8E\xAE" "b"),
            std::string(253, 'a') + "\xF0\x9F\x8E\xAE");
}

TEST(CutTitle, ReplacesInvalidUtf8) {
  // Short titles are normalised too: each bad byte is replaced, as in the UTF-16 conversion.
  EXPECT_EQ(platform::cut_title("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(platform::cut_title("a\xC3"), "a\xEF\xBF\xBD");                   // truncated sequence
  // A surrogate encoded in UTF-8 and an overlong form are rejected byte by byte, giving three and
  // two replacements.
  EXPECT_EQ(platform::cut_title("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // encoded surrogate
  EXPECT_EQ(platform::cut_title("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");      // overlong "/"
}

}  // namespace
