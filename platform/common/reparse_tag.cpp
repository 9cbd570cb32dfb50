#include "platform/common/reparse_tag.h"

namespace platform {

namespace {

constexpr std::uint32_t kDirectoryAttribute = 0x10;
constexpr std::uint32_t kReparsePointAttribute = 0x400;
// Windows sets this bit in every tag whose entry stands for another named
// entry (symbolic links, junctions, and the like of later versions).
constexpr std::uint32_t kNameSurrogateBit = 0x20000000;

}  // namespace

bool windows_entry_is_link(std::uint32_t attributes, std::optional<std::uint32_t> reparse_tag) {
  if ((attributes & kReparsePointAttribute) == 0) return false;
  if (!reparse_tag || *reparse_tag == 0) return true;
  return (*reparse_tag & kNameSurrogateBit) != 0;
}

std::filesystem::file_type windows_entry_type(std::uint32_t attributes, std::optional<std::uint32_t> reparse_tag) {
  namespace fs = std::filesystem;
  if (windows_entry_is_link(attributes, reparse_tag)) return fs::file_type::symlink;
  return (attributes & kDirectoryAttribute) != 0 ? fs::file_type::directory : fs::file_type::regular;
}

}  // namespace platform
