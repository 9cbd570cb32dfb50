// The zip writer's failures leave nothing behind; what it writes is read
// back by zip_check.py (the ctest "zip_archive_reads_back").
#include "common/zip_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class ZipArchiveTest : public ::testing::Test {
 protected:
  // Each test uses a folder named after itself, cleared before use and removed afterwards.
  ZipArchiveTest() {
    folder = fs::temp_directory_path() /
             ("ravlo-zip-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  ~ZipArchiveTest() override { fs::remove_all(folder); }

  fs::path folder;
};

TEST_F(ZipArchiveTest, ReplacesAnArchiveAlreadyThere) {
  const fs::path archive = folder / "Ravlo-logs-20250102-130405.zip";
  // The first archive holds a 5000-byte entry. Writing a one-entry archive to the same path must
  // leave a smaller file, so the old archive was replaced.
  ASSERT_TRUE(common::write_zip(archive, {{"a.log", std::string(5000, 'a')}, {"b.log", "b"}}, {}).ok());
  const auto first_size = fs::file_size(archive);
  ASSERT_TRUE(common::write_zip(archive, {{"sysinfo.txt", "x"}}, {}).ok());
  EXPECT_LT(fs::file_size(archive), first_size);
  // One entry left: the end record counts it.
  std::ifstream in(archive, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Without an archive comment, the end-of-central-directory record is the last 22 bytes. It
  // starts with PK\5\6, and byte 10 is the low byte of the total entry count.
  ASSERT_GE(bytes.size(), 22u);
  EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), std::string("PK\x05\x06", 4));
  EXPECT_EQ(bytes[bytes.size() - 22 + 10], 1);
}

TEST_F(ZipArchiveTest, FailuresLeaveNoArchive) {
  auto missing = common::write_zip(folder / "no-such-folder" / "a.zip", {{"a", "a"}}, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());

  const fs::path archive = folder / "a.zip";
  // The valid first entry does not save the archive: an entry with an empty name fails the whole
  // write, and no file is left at the path.
  auto unnamed = common::write_zip(archive, {{"a.log", "a"}, {"", "b"}}, {});
  ASSERT_FALSE(unnamed.ok());
  EXPECT_EQ(unnamed.error(), "bad file name \"\"");
  EXPECT_FALSE(fs::exists(archive));
}

}  // namespace
