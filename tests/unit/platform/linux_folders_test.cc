#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LinuxKnownFolders, FollowTheXdgFolders) {
  ScopedVariable home("HOME", "/home/玩家");
  ScopedVariable config("XDG_CONFIG_HOME", "/tmp/ravlo-配置");
  ScopedVariable data("XDG_DATA_HOME", "/tmp/ravlo-data");
  EXPECT_EQ(platform::known_folder(platform::KnownFolder::RoamingAppData).value(), "/tmp/ravlo-配置");
  EXPECT_EQ(platform::known_folder(platform::KnownFolder::LocalAppData).value(), "/tmp/ravlo-data");
  // No user-dirs.dirs under that config home: the home folder, Desktop below it.
  EXPECT_EQ(platform::known_folder(platform::KnownFolder::Videos).value(), "/home/玩家");
  EXPECT_EQ(platform::known_folder(platform::KnownFolder::Desktop).value(), "/home/玩家/Desktop");
}

TEST(LinuxFullPath, FromTheRootOnly) {
  EXPECT_TRUE(platform::is_full_path("/home/user/Videos/Ravlo"));
  EXPECT_FALSE(platform::is_full_path("Videos"));
  EXPECT_FALSE(platform::is_full_path("D:\\Videos"));
  EXPECT_FALSE(platform::is_full_path(""));
  EXPECT_EQ(platform::full_path_hint(), "请填写完整路径，比如 /home/你的用户名/Videos/Ravlo");
}

}  // namespace
