// Small file helpers of the settings file.
#pragma once

#include <filesystem>
#include <string>

namespace config {

// The system's message for an errno value with the code, e.g.
// "Permission denied (13)", the style of every system error text.
std::string os_error_text(int code);

// Why a path that is not a regular file cannot be the settings file, from
// its st_mode: "不是普通文件（命名管道）".
std::string not_regular_text(unsigned mode);

struct FileContent {
  bool ok = false;
  bool missing = false;  // nothing at the path (ENOENT, ENOTDIR)
  std::string text;      // the content, or the error text
};
// Reads a regular file; anything else (a FIFO, a folder, a device) is refused
// without blocking and without being opened.
FileContent read_whole_file(const std::filesystem::path& path);

}  // namespace config
