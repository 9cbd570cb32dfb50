// Free space, the recycle bin, known folders and the full-path rule.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/platform.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// $XDG_DATA_HOME/Trash/files as Wine's Windows side sees it.
fs::path unix_trash_files() {
  // An unset or relative XDG_DATA_HOME gives an empty path, which the recycle-bin test treats as a
  // setup error; otherwise the Unix path is put on drive Z: with backslashes, e.g. /tmp/d becomes
  // Z:\tmp\d\Trash\files.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home == nullptr || *data_home != '/') return {};
  std::string windows = std::string("Z:") + data_home + "/Trash/files";
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return common::path_from_utf8(windows);
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

TEST(DiskFree, BytesOfAnExistingFolderAndZeroOtherwise) {
  win32_test::TempFolder folder;
  // Other programs write to the disk meanwhile: the reading must lie between
  // the system's own readings taken around it, give or take a little.
  constexpr std::uint64_t kSlackBytes = 64ull << 20;
  // The system is read before and after, so a change on the disk between the readings is
  // tolerated; the 64 MiB slack (64 << 20 bytes) covers writes just outside the two samples.
  const std::uint64_t before_bytes = fs::space(folder.path()).available;
  const std::uint64_t free_bytes = platform::disk_free_bytes(folder.path());
  const std::uint64_t after_bytes = fs::space(folder.path()).available;
  EXPECT_GT(free_bytes, 0u);
  EXPECT_LE(free_bytes, std::max(before_bytes, after_bytes) + kSlackBytes);
  EXPECT_GE(free_bytes + kSlackBytes, std::min(before_bytes, after_bytes));
  // A folder that was never made, two levels deep, and a path on drive Q: are both expected to
  // give zero rather than an error.
  EXPECT_EQ(platform::disk_free_bytes(folder.path() / "missing" / "deeper"), 0u);
  EXPECT_EQ(platform::disk_free_bytes(common::path_from_utf8("Q:\\nothing")), 0u);
}

TEST(RecycleBin, MovesTheFileIntoTheTrashAndNeverDeletes) {
  const fs::path trash = unix_trash_files();
  ASSERT_FALSE(trash.empty()) << "XDG_DATA_HOME must name the private trash's parent";
  win32_test::TempFolder folder;
  // Non-ASCII characters and a space check that the name reaches the trash unchanged.
  const std::string name = "三角洲行动_2026 录像.mp4";
  const fs::path file = folder.path() / common::path_from_utf8(name);
  write_file(file, "recording");

  // The trash is checked by name afterwards, so the move must keep the file's name.
  ASSERT_TRUE(platform::move_to_recycle_bin(file));
  EXPECT_FALSE(fs::exists(file));
  // Recycled, not deleted: the desktop's trash holds it, same name, same bytes.
  const fs::path recycled = trash / common::path_from_utf8(name);
  ASSERT_TRUE(fs::exists(recycled)) << common::path_to_utf8(recycled);
  std::ifstream in(recycled, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "recording");
  in.close();
  // Removes the recycled copy so later runs do not find it already in the trash.
  fs::remove(recycled);

  // A file that does not exist gives false.
  EXPECT_FALSE(platform::move_to_recycle_bin(folder.path() / "not there.mp4"));
}

TEST(KnownFolders, ResolveToTheUsersFolders) {
  const struct {
    platform::KnownFolder folder;
    const char* environment;  // the variable that names the same folder, if any
  } cases[] = {
      {platform::KnownFolder::RoamingAppData, "APPDATA"},
      {platform::KnownFolder::LocalAppData, "LOCALAPPDATA"},
      {platform::KnownFolder::Videos, nullptr},
      {platform::KnownFolder::Desktop, nullptr},
  };
  // Each folder must be absolute and exist; where a matching variable exists, the path must equal
  // its text exactly, so any difference in case or a trailing separator fails.
  for (const auto& c : cases) {
    const auto folder = platform::known_folder(c.folder);
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_TRUE(folder->is_absolute()) << common::path_to_utf8(*folder);
    EXPECT_TRUE(fs::is_directory(*folder)) << common::path_to_utf8(*folder);
    if (c.environment != nullptr) {
      wchar_t value[MAX_PATH] = {};
      // Widens the ASCII variable name character by character, which suffices because the names
      // are plain ASCII.
      const DWORD length = GetEnvironmentVariableW(std::wstring(c.environment, c.environment + std::strlen(c.environment)).c_str(),
                                                   value, MAX_PATH);
      ASSERT_GT(length, 0u);
      EXPECT_EQ(folder->wstring(), std::wstring(value, length));
    }
  }
}

TEST(FullPath, TheWindowsRuleAndItsHint) {
  // A drive letter with a root and a UNC path count as full; a drive-relative path such as
  // D:Videos and a bare name do not, and the hint text is fixed.
  EXPECT_TRUE(platform::is_full_path("D:\\Videos\\Ravlo"));
  EXPECT_TRUE(platform::is_full_path("\\\\nas\\录像"));
  EXPECT_FALSE(platform::is_full_path("D:Videos"));
  EXPECT_FALSE(platform::is_full_path("Videos"));
  EXPECT_EQ(platform::full_path_hint(), "请填写完整路径，比如 D:\\Videos\\Ravlo");
}

}  // namespace
