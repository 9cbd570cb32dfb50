#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "platform/common/reparse_tag.h"

namespace {

// A link is never searched, written or deleted through; a cloud or
// deduplicated folder is the user's own and must keep working.
TEST(WindowsEntryIsLink, LinksApartFromEntriesThatHoldTheirOwnData) {
  constexpr std::uint32_t kFolder = 0x10;
  constexpr std::uint32_t kReparseFolder = 0x410;
  constexpr std::uint32_t kReparseFile = 0x420;
  struct Case {
    const char* name;
    std::uint32_t attributes;
    std::optional<std::uint32_t> tag;
    bool link;
  };
  const Case cases[] = {
      {"symbolic link to a folder", kReparseFolder, 0xA000000C, true},
      {"symbolic link to a file", kReparseFile, 0xA000000C, true},
      {"mount point (junction)", kReparseFolder, 0xA0000003, true},
      {"WSL symbolic link", kReparseFile, 0xA000001D, true},
      {"tag reads 0 (a Unix link under Wine)", kReparseFolder, 0, true},
      {"tag cannot be read", kReparseFolder, std::nullopt, true},
      {"cloud files", kReparseFolder, 0x9000001A, false},
      {"cloud files, variant 1", kReparseFolder, 0x9000101A, false},
      {"cloud files, variant F", kReparseFile, 0x9000F01A, false},
      {"deduplication", kReparseFile, 0x80000013, false},
      {"OneDrive", kReparseFolder, 0x80000021, false},
      {"plain folder", kFolder, std::nullopt, false},
      {"plain file", 0x20, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::windows_entry_is_link(c.attributes, c.tag), c.link);
  }
}

}  // namespace
