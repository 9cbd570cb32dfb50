#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/common/reparse_tag.h"

namespace {

// A link is never searched, written through or deleted through: a link to a
// file is one as much as a link to a folder. A cloud or deduplicated folder
// or file is the user's own and must keep working as what it is.
TEST(WindowsEntry, LinksApartFromEntriesThatHoldTheirOwnData) {
  namespace fs = std::filesystem;
  constexpr std::uint32_t kFolder = 0x10;
  constexpr std::uint32_t kFile = 0x20;
  constexpr std::uint32_t kReparseFolder = 0x410;
  constexpr std::uint32_t kReparseFile = 0x420;
  constexpr auto kLink = fs::file_type::symlink;
  constexpr auto kRealFolder = fs::file_type::directory;
  constexpr auto kRealFile = fs::file_type::regular;
  struct Case {
    const char* name;
    std::uint32_t attributes;
    std::optional<std::uint32_t> tag;
    fs::file_type type;
  };
  const Case cases[] = {
      {"symbolic link to a folder", kReparseFolder, 0xA000000C, kLink},
      {"symbolic link to a file", kReparseFile, 0xA000000C, kLink},
      {"symbolic link to a file, hidden and read-only", kReparseFile | 0x3, 0xA000000C, kLink},
      {"mount point (junction)", kReparseFolder, 0xA0000003, kLink},
      {"WSL symbolic link", kReparseFile, 0xA000001D, kLink},
      {"tag reads 0 (a Unix link under Wine)", kReparseFolder, 0, kLink},
      {"file whose tag reads 0", kReparseFile, 0, kLink},
      {"tag cannot be read", kReparseFolder, std::nullopt, kLink},
      {"file whose tag cannot be read", kReparseFile, std::nullopt, kLink},
      {"cloud files", kReparseFolder, 0x9000001A, kRealFolder},
      {"cloud files, variant 1", kReparseFolder, 0x9000101A, kRealFolder},
      {"cloud files, variant F", kReparseFile, 0x9000F01A, kRealFile},
      {"deduplication", kReparseFile, 0x80000013, kRealFile},
      {"OneDrive", kReparseFolder, 0x80000021, kRealFolder},
      {"plain folder", kFolder, std::nullopt, kRealFolder},
      {"plain file", kFile, std::nullopt, kRealFile},
      {"plain file, a stale tag beside it", kFile, 0xA000000C, kRealFile},
      {"hidden plain file", kFile | 0x2, std::nullopt, kRealFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::windows_entry_is_link(c.attributes, c.tag), c.type == kLink);
    EXPECT_EQ(platform::windows_entry_type(c.attributes, c.tag), c.type);
  }
}

}  // namespace
