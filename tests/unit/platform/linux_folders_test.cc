/*
 * Checks how the Linux build finds known folders and decides whether a path is full. The
 * configuration and data folders come from the XDG variables. The home folder comes from HOME only
 * when HOME is absolute, and from the password database otherwise. A path counts as full only when
 * it starts at the root.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "support/test_env.h"

namespace {

TEST(LinuxKnownFolders, FollowTheXdgFolders) {
  test_support::ScopedEnv home("HOME", "/home/玩家");
  test_support::ScopedEnv config("XDG_CONFIG_HOME", "/tmp/ravlo-配置");
  test_support::ScopedEnv data("XDG_DATA_HOME", "/tmp/ravlo-data");
  EXPECT_EQ(platform::known_folder(platform::KnownFolder::RoamingAppData).value(), "/tmp/ravlo-配置");
  EXPECT_EQ(platform::known_folder(platform::KnownFolder::LocalAppData).value(), "/tmp/ravlo-data");
  // No user-dirs.dirs under that config home: the home folder, Desktop below it.
  EXPECT_EQ(platform::known_folder(platform::KnownFolder::Videos).value(), "/home/玩家");
  // Desktop is built by appending to the home folder, so it follows HOME here as well.
  EXPECT_EQ(platform::known_folder(platform::KnownFolder::Desktop).value(), "/home/玩家/Desktop");
}

// One home-folder rule for every lookup: HOME only when absolute, else the
// password database (the autostart entry once took a relative HOME as is).
TEST(LinuxKnownFolders, RelativeHomeGivesWayToThePasswordDatabase) {
  // Clearing XDG_CONFIG_HOME makes the autostart configuration home depend on the home folder
  // alone.
  test_support::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  std::optional<std::filesystem::path> from_database;
  {
    // With HOME unset, the only source left is the password database, so its answer becomes the
    // expected value for the loop below.
    test_support::ScopedEnv home("HOME", std::nullopt);
    from_database = platform::known_folder(platform::KnownFolder::Home).value();
  }
  ASSERT_TRUE(from_database->is_absolute());
  // A relative HOME and an empty HOME must both fall back to the database, for the home lookup and
  // the autostart places alike.
  for (const char* home_value : {"relative/home", ""}) {
    test_support::ScopedEnv home("HOME", home_value);
    EXPECT_EQ(platform::known_folder(platform::KnownFolder::Home).value(), *from_database) << home_value;
    EXPECT_EQ(platform::default_autostart_places().config_home, *from_database / ".config") << home_value;
  }
  // An absolute HOME is taken as given, with its trailing slash dropped, so "/home/玩家/" yields
  // "/home/玩家" and ".config" is appended under that.
  test_support::ScopedEnv home("HOME", "/home/玩家/");
  EXPECT_EQ(platform::known_folder(platform::KnownFolder::Home).value(), "/home/玩家");
  EXPECT_EQ(platform::default_autostart_places().config_home, "/home/玩家/.config");
  EXPECT_EQ(platform::autostart_entry_path(platform::default_autostart_places()),
            "/home/玩家/.config/autostart/app.ravlo.recorder.desktop");
}

TEST(LinuxFullPath, FromTheRootOnly) {
  EXPECT_TRUE(platform::is_full_path("/home/user/Videos/Ravlo"));
  EXPECT_FALSE(platform::is_full_path("Videos"));
  // A Windows drive path is not full on Linux, because it does not start with "/".
  EXPECT_FALSE(platform::is_full_path("D:\\Videos"));
  EXPECT_FALSE(platform::is_full_path(""));
  EXPECT_EQ(platform::full_path_hint(), "请填写完整路径，比如 /home/你的用户名/Videos/Ravlo");
}

}  // namespace
