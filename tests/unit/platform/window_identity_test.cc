/*
 * Checks the window identity text. Title, class and executable are each escaped so that ':' can
 * join them. The XComposite form joins a decimal window id, the title and the instance with CRLF
 * and escapes nothing.
 */
#include "platform/common/window_identity.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowIdentity, EscapesHashBeforeColonInEachPart) {
  struct Case {
    const char* in;
    const char* out;
  };
  // '#' is turned into #22 before ':' becomes #3A; in the other order the '#' of each #3A would be
  // escaped again. Input text "#3A" must come out as "#223A" so it cannot be mistaken for an
  // escaped colon.
  const Case cases[] = {
      {"a#:b", "a#22#3Ab"},
      {"a#b:c", "a#22b#3Ac"},
      {"#3A", "#223A"},
      {"::", "#3A#3A"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::escape_identity_part(c.in), c.out) << c.in;
}

TEST(WindowIdentity, JoinsTitleClassAndExe) {
  EXPECT_EQ(platform::window_identity_string("Apex: Legends #1", "Respawn001", "r5apex.exe"),
            "Apex#3A Legends #221:Respawn001:r5apex.exe");
  EXPECT_EQ(platform::window_identity_string("", "", "game.exe"), "::game.exe");
}

TEST(WindowIdentity, XcompositeFormIsDecimalXidTitleAndInstance) {
  // The id 0x3c00007 is written in decimal, as 62914567.
  EXPECT_EQ(platform::xcomposite_window_id(0x3c00007, "Game: #1", "game.exe"), "62914567\r\nGame: #1\r\ngame.exe");
  EXPECT_EQ(platform::xcomposite_window_id(1, "", ""), "1\r\n\r\n");
}

}  // namespace
