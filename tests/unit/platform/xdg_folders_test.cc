/*
 * Tests the XDG folder lookup through FolderEnv, whose variable and password_home callbacks
 * replace the real environment; each case sets vars_ and password_home_ and then reads a folder.
 * The home folder comes from HOME when it is absolute, else from the password database. The config
 * and data homes come from their variables when absolute, else from home. The videos and desktop
 * folders come from user-dirs.dirs under the config home, else from home and home/Desktop. When no
 * home is found, every derived folder fails.
 */
#include "platform/linux/xdg_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "common/path_text.h"

namespace {

namespace fs = std::filesystem;
using platform::xdg::FolderEnv;

// A made-up environment: variables from a map, a password-database home that
// can be missing, and a real temporary folder to hold user-dirs.dirs.
class XdgFolders : public testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name keep parallel runs and separate tests apart; remove_all first clears
    // any folder left under the same name.
    root_ = fs::temp_directory_path() / ("ravlo-folders-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  FolderEnv env() const {
    FolderEnv result;
    // The lambdas capture this, so a FolderEnv must not outlive the fixture; vars_ is read at each
    // lookup, not when env() is built.
    result.variable = [this](const std::string& name) -> std::optional<std::string> {
      auto found = vars_.find(name);
      if (found == vars_.end()) return std::nullopt;
      return found->second;
    };
    result.password_home = [this] { return password_home_; };
    return result;
  }

  void write_user_dirs(const fs::path& config_home, const std::string& text) {
    fs::create_directories(config_home);
    // The temporary ofstream is flushed and closed at the end of the statement, before any lookup
    // reads the file.
    std::ofstream(config_home / "user-dirs.dirs") << text;
  }

  fs::path root_;
  std::map<std::string, std::string> vars_;
  // This is set by default, so an unusable HOME falls back to it; reset() makes the password
  // database report no home.
  std::optional<std::string> password_home_ = "/home/from-passwd";
};

TEST_F(XdgFolders, HomeFromVariableElsePasswordDatabase) {
  vars_["HOME"] = "/home/me/";
  // A trailing slash is dropped from HOME.
  EXPECT_EQ(platform::xdg::home_dir(env()).value(), "/home/me");

  // An empty or relative HOME is treated as if it were unset.
  for (const char* unusable : {"", "relative/home"}) {
    vars_["HOME"] = unusable;
    EXPECT_EQ(platform::xdg::home_dir(env()).value(), "/home/from-passwd") << "HOME=" << unusable;
  }

  vars_.erase("HOME");
  EXPECT_EQ(platform::xdg::home_dir(env()).value(), "/home/from-passwd");

  password_home_.reset();
  auto none = platform::xdg::home_dir(env());
  ASSERT_FALSE(none.ok());
  EXPECT_FALSE(none.error().empty());
  // Without any home, the config and data homes fail and the user folders are empty optionals
  // rather than a guess.
  EXPECT_FALSE(platform::xdg::config_home_dir(env()).ok());
  EXPECT_FALSE(platform::xdg::data_home_dir(env()).ok());
  EXPECT_FALSE(platform::xdg::user_videos_dir(env()).has_value());
  EXPECT_FALSE(platform::xdg::user_desktop_dir(env()).has_value());
}

TEST_F(XdgFolders, BaseFoldersFollowXdgBaseVariables) {
  struct Case {
    std::optional<std::string> config_home;
    std::optional<std::string> data_home;
    std::string want_config;
    std::string want_logs;
  };
  // Empty values and relative values such as "conf" and "./data" fall back to /home/me/.config and
  // /home/me/.local/share.
  const Case cases[] = {
      {"/x/conf/", "/x/data", "/x/conf", "/x/data"},
      {std::nullopt, std::nullopt, "/home/me/.config", "/home/me/.local/share"},
      {"", "", "/home/me/.config", "/home/me/.local/share"},
      {"conf", "./data", "/home/me/.config", "/home/me/.local/share"},
  };
  vars_["HOME"] = "/home/me";
  for (const Case& c : cases) {
    // Both variables are erased each round, so a value from the previous case cannot leak into one
    // that should be unset.
    vars_.erase("XDG_CONFIG_HOME");
    vars_.erase("XDG_DATA_HOME");
    if (c.config_home) vars_["XDG_CONFIG_HOME"] = *c.config_home;
    if (c.data_home) vars_["XDG_DATA_HOME"] = *c.data_home;
    EXPECT_EQ(platform::xdg::config_home_dir(env()).value(), c.want_config) << c.config_home.value_or("(unset)");
    EXPECT_EQ(platform::xdg::data_home_dir(env()).value(), c.want_logs) << c.data_home.value_or("(unset)");
  }
}

TEST_F(XdgFolders, UserDirsFileGivesVideosAndDesktop) {
  const fs::path home = root_ / "home";
  const fs::path config_home = root_ / "conf";
  vars_["HOME"] = common::path_to_utf8(home);
  vars_["XDG_CONFIG_HOME"] = common::path_to_utf8(config_home);
  // Leading spaces and spaces around '=' are accepted, and $HOME expands from the HOME variable.
  write_user_dirs(config_home,
                  "# written by xdg-user-dirs-update\n"
                  "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                  "XDG_VIDEOS_DIR=\"$HOME/Old\"\n"
                  "  XDG_VIDEOS_DIR = \"/media/My \\\"Clips\\\"/\"\n");
  EXPECT_EQ(platform::xdg::user_desktop_dir(env()).value(), home / "Schreibtisch");
  // The later line wins; escapes are undone and the trailing slash dropped.
  EXPECT_EQ(platform::xdg::user_videos_dir(env()).value(), "/media/My \"Clips\"");
}

TEST_F(XdgFolders, UserDirsFileUnderDefaultConfigHome) {
  const fs::path home = root_ / "home";
  vars_["HOME"] = common::path_to_utf8(home);
  // With XDG_CONFIG_HOME unset, the file is read from home/.config.
  write_user_dirs(home / ".config", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  EXPECT_EQ(platform::xdg::user_videos_dir(env()).value(), home / "Filme");
}

TEST_F(XdgFolders, FallsBackLikeXdgUserDirs) {
  const fs::path home = root_ / "home";
  const fs::path config_home = root_ / "conf";
  vars_["HOME"] = common::path_to_utf8(home);
  vars_["XDG_CONFIG_HOME"] = common::path_to_utf8(config_home);

  // No user-dirs.dirs at all: videos is the home folder, Desktop is ~/Desktop.
  EXPECT_EQ(platform::xdg::user_videos_dir(env()).value(), home);
  EXPECT_EQ(platform::xdg::user_desktop_dir(env()).value(), home / "Desktop");

  // Lines that xdg-user-dirs ignores: relative values, unquoted values, other keys.
  write_user_dirs(config_home,
                  "XDG_VIDEOS_DIR=\"Videos\"\n"
                  "XDG_VIDEOS_DIR=$HOME/Videos\n"
                  "XDG_VIDEOSX_DIR=\"$HOME/Wrong\"\n"
                  "#XDG_DESKTOP_DIR=\"$HOME/Wrong\"\n");
  // None of the four lines applies: a relative quoted value, an unquoted value, a key that only
  // starts like the real one, and a line commented out with '#'. So both folders keep their
  // fallbacks.
  EXPECT_EQ(platform::xdg::user_videos_dir(env()).value(), home);
  EXPECT_EQ(platform::xdg::user_desktop_dir(env()).value(), home / "Desktop");

  // "$HOME/" is how xdg-user-dirs writes a disabled folder: it is the home folder.
  write_user_dirs(config_home, "XDG_VIDEOS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(platform::xdg::user_videos_dir(env()).value(), home);
}

}  // namespace
