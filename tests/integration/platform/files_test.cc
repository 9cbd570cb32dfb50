/*
 * Integration tests of the platform layer's free-space query and its move into the user's trash,
 * run on the private test desktop. The fixture skips outside that desktop, reads HOME and
 * XDG_DATA_HOME, and makes a scratch folder under HOME. TearDown unmounts any tmpfs a test
 * mounted, then deletes the folder. Tests that need an exact capacity or a separate volume mount a
 * tmpfs of known size, and they skip when this user may not mount one.
 */
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform_test_desktop.h"

namespace fs = std::filesystem;

namespace {

// Sizes the tmpfs and the filler writes, so every expected free figure is a whole number of MiB.
constexpr std::uint64_t kMiB = 1024 * 1024;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform_test::in_test_desktop()) GTEST_SKIP() << "needs the private desktop (scripts/testenv.sh)";
    home = std::getenv("HOME");
    data_home = std::getenv("XDG_DATA_HOME");
    folder = home / "files-test";
    fs::create_directories(folder);
  }
  void TearDown() override {
    // The lazy unmount comes first so that remove_all can then delete the mount point itself.
    if (mounted) ::umount2(mount_point.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // A tmpfs of a known size, when this user may mount one.
  bool mount_tmpfs(std::uint64_t size_bytes) {
    mount_point = folder / "volume";
    fs::create_directories(mount_point);
    const std::string options = "size=" + std::to_string(size_bytes);
    // Set only on success, so TearDown unmounts only what was actually mounted.
    mounted = ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) == 0;
    return mounted;
  }

  static void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }

  fs::path home, data_home, folder, mount_point;
  bool mounted = false;
};

// The exact figure is checked on a volume of known size below.
TEST_F(Files, DiskFreeIsZeroOnlyWhenThereIsNoFolder) {
  EXPECT_GT(platform::disk_free_bytes(folder), 0u);
  EXPECT_EQ(platform::disk_free_bytes(folder / "missing"), 0u);
  EXPECT_EQ(platform::disk_free_bytes(""), 0u);
}

TEST_F(Files, DiskFreeOfAVolumeOfKnownSize) {
  if (!mount_tmpfs(16 * kMiB)) GTEST_SKIP() << "cannot mount a tmpfs here";
  // A fresh tmpfs reports its whole size as free.
  EXPECT_EQ(platform::disk_free_bytes(mount_point), 16 * kMiB);
  {
    std::ofstream out(mount_point / "filler", std::ios::binary);
    const std::string block(kMiB, 'x');
    // Five blocks of 1 MiB each, so 16 MiB less 5 MiB leaves the 11 MiB checked below.
    for (int i = 0; i < 5; ++i) out << block;
  }
  EXPECT_EQ(platform::disk_free_bytes(mount_point), 11 * kMiB);
}

TEST_F(Files, RecycleBinMovesIntoTheUsersTrash) {
  // Non-ASCII characters, spaces and colons check that the name reaches the trash unchanged.
  const std::string name = "录像 2026-01-01 12:00:00.mp4";
  const fs::path file = folder / name;
  write_file(file, "recording");

  ASSERT_TRUE(platform::move_to_recycle_bin(file));
  EXPECT_FALSE(fs::exists(file));
  const fs::path trashed = data_home / "Trash" / "files" / name;
  ASSERT_TRUE(fs::exists(trashed));
  std::ifstream in(trashed);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "recording");
  // The trash keeps an info record named after the file, beside the files folder.
  EXPECT_TRUE(fs::exists(data_home / "Trash" / "info" / (name + ".trashinfo")));

  EXPECT_FALSE(platform::move_to_recycle_bin(folder / "missing.mp4"));
}

TEST_F(Files, AFileThatCannotBeTrashedStays) {
  if (!mount_tmpfs(4 * kMiB)) GTEST_SKIP() << "cannot mount a tmpfs here";
  // No trash folder can be made on this volume.
  write_file(mount_point / (".Trash-" + std::to_string(::getuid())), "not a folder");
  // Plain files take both the per-user and the shared trash names on this volume.
  write_file(mount_point / ".Trash", "not a folder");
  const fs::path file = mount_point / "rec.mp4";
  write_file(file, "keep me");

  EXPECT_FALSE(platform::move_to_recycle_bin(file));
  EXPECT_TRUE(fs::exists(file));
  // Seven bytes is the length of "keep me", so the file was left untouched.
  EXPECT_EQ(fs::file_size(file), 7u);
}

}  // namespace
