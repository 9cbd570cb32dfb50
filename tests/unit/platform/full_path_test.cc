/*
 * Checks the Windows full-path test against a table of paths, each paired with whether it should
 * count as full.
 */
#include <gtest/gtest.h>

#include "platform/common/full_path.h"

namespace {

TEST(WindowsFullPath, DriveLetterOrShareFollowedByARoot) {
  struct Case {
    const char* path;
    bool full;
  };
  // Full means a drive letter followed by a slash of either kind, or two leading slashes followed
  // by a server name and a share name. A bare drive, "D:Videos", a digit for the drive, a lone
  // server name or an empty server name are not full.
  const Case cases[] = {
      {"D:\\Videos\\Ravlo", true}, {"d:\\", true},          {"C:/Games", true},
      {"\\\\server\\share", true}, {"\\\\server\\share\\视频", true}, {"//nas/videos/x", true},
      {"", false},                 {"Videos", false},       {"\\Videos", false},
      {"D:Videos", false},         {"D:", false},           {"\\\\server", false},
      {"\\\\server\\", false},     {"\\\\\\share", false},  {"1:\\x", false},
      {"/home/user/Videos", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::is_windows_full_path(c.path), c.full) << c.path;
}

}  // namespace
