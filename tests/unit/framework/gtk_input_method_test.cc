// Which GTK input-method module the windows get instead of GTK's own pick.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "framework/gtk/input_method.h"

namespace {

struct Case {
  const char* what;
  const char* picked;
  const char* named_env;
  const char* named_setting;
  const char* xmodifiers;
  std::optional<std::string> instead;
};

TEST(InputMethodChoice, XimTakenForTheLocaleGivesWayAndANamedModuleStays) {
  const Case cases[] = {
      {"zh locale, no input method", "xim", "", "", "", "gtk-im-context-simple"},
      {"XMODIFIERS names no server", "xim", "", "", "@im=none", "gtk-im-context-simple"},
      {"IBus behind XIM", "xim", "", "", "@im=ibus", "ibus:gtk-im-context-simple"},
      {"Fcitx 5 behind XIM", "xim", "", "", "@im=fcitx", "fcitx:gtk-im-context-simple"},
      {"fcitx5 spelled out", "xim", "", "", "@im=fcitx5", "fcitx:gtk-im-context-simple"},
      {"an XIM-only server", "xim", "", "", "@im=SCIM", "gtk-im-context-simple"},
      {"named module not installed", "xim", "fcitx", "", "", "gtk-im-context-simple"},
      {"user named xim", "xim", "xim", "", "", std::nullopt},
      {"user named xim second", "xim", "nosuch:xim", "", "", std::nullopt},
      {"desktop setting names xim", "xim", "", "xim", "@im=ibus", std::nullopt},
      {"IBus picked", "ibus", "", "", "@im=ibus", std::nullopt},
      {"Fcitx picked", "fcitx", "fcitx", "", "@im=fcitx", std::nullopt},
      {"simple picked", "gtk-im-context-simple", "", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(framework::gtk::input_method_instead(c.picked, c.named_env, c.named_setting, c.xmodifiers), c.instead)
        << c.what;
  }
}

}  // namespace
