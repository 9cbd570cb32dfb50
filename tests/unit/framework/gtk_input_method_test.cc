// Which GTK input-method module the windows get instead of GTK's own pick,
// and when XIM stays in use (the pages then draw with compositing).
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "framework/gtk/input_method.h"

namespace {

// One row: what GTK picked, the module list from the environment, the module from the desktop
// setting and XMODIFIERS, then the expected plan. An empty `instead` keeps GTK's pick, and `xim`
// says whether XIM stays in use.
struct Case {
  const char* what;
  const char* picked;
  const char* named_env;
  const char* named_setting;
  const char* xmodifiers;
  std::optional<std::string> instead;
  bool xim;
};

// The rows show the rule. When xim was picked and nobody named it, the simple context replaces it,
// with ibus or fcitx put before it when XMODIFIERS names that server (fcitx5 counts as fcitx).
// When xim was named anywhere in a colon list or by the setting, xim stays. A module other than
// xim is left as it is.
TEST(InputMethodChoice, XimTakenForTheLocaleGivesWayAndANamedXimStaysInUse) {
  const Case cases[] = {
      {"zh locale, no input method", "xim", "", "", "", "gtk-im-context-simple", false},
      {"XMODIFIERS names no server", "xim", "", "", "@im=none", "gtk-im-context-simple", false},
      {"IBus behind XIM", "xim", "", "", "@im=ibus", "ibus:gtk-im-context-simple", false},
      {"Fcitx 5 behind XIM", "xim", "", "", "@im=fcitx", "fcitx:gtk-im-context-simple", false},
      {"fcitx5 spelled out", "xim", "", "", "@im=fcitx5", "fcitx:gtk-im-context-simple", false},
      {"an XIM-only server", "xim", "", "", "@im=SCIM", "gtk-im-context-simple", false},
      {"named module not installed", "xim", "fcitx", "", "", "gtk-im-context-simple", false},
      {"user named xim", "xim", "xim", "", "", std::nullopt, true},
      {"user named xim, IBus behind it", "xim", "xim", "", "@im=ibus", std::nullopt, true},
      {"user named xim second", "xim", "nosuch:xim", "", "", std::nullopt, true},
      {"desktop setting names xim", "xim", "", "xim", "@im=ibus", std::nullopt, true},
      {"xim named but another module picked", "ibus", "nosuch:ibus:xim", "", "@im=ibus", std::nullopt, false},
      {"IBus picked", "ibus", "", "", "@im=ibus", std::nullopt, false},
      {"Fcitx picked", "fcitx", "fcitx", "", "@im=fcitx", std::nullopt, false},
      {"simple picked", "gtk-im-context-simple", "", "", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The plan is built with designated initializers, and EXPECT_EQ compares it through
    // InputMethodPlan's equality operator, so both fields must match.
    const framework::gtk::InputMethodPlan expected{.module_instead = c.instead, .xim = c.xim};
    EXPECT_EQ(framework::gtk::plan_input_method(c.picked, c.named_env, c.named_setting, c.xmodifiers), expected)
        << c.what;
  }
}

}  // namespace
