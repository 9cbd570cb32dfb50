// What a path and, for a real folder, each entry in it look like, links not
// followed: owner, group, mode bits, and a link's target or a file's
// contents. Two snapshots compare equal when nothing there was changed.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <fmt/format.h>

#include "common/path_text.h"

namespace test_support {

inline std::map<std::string, std::string> file_snapshot(const std::filesystem::path& path) {
  std::map<std::string, std::string> seen;
  const auto describe = [&](const std::filesystem::path& entry) {
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) return;
    std::string text = fmt::format("{}:{} {:o}", info.st_uid, info.st_gid, info.st_mode);
    if (S_ISLNK(info.st_mode)) text += " -> " + common::path_to_utf8(std::filesystem::read_symlink(entry));
    if (S_ISREG(info.st_mode)) {
      std::ifstream in(entry, std::ios::binary);
      text += " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    seen[common::path_to_utf8(entry)] = text;
  };
  describe(path);
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path))) {
    for (const auto& entry : std::filesystem::directory_iterator(path)) describe(entry.path());
  }
  return seen;
}

}  // namespace test_support
