// Small file helpers of the settings file.
#pragma once

#include <filesystem>
#include <string>

namespace config {

// The system's message for an errno value with the code, e.g.
// "Permission denied (os error 13)".
std::string os_error_text(int code);

struct FileContent {
  bool ok = false;
  bool missing = false;  // nothing at the path (ENOENT, ENOTDIR)
  std::string text;      // the content, or the error text
};
FileContent read_whole_file(const std::filesystem::path& path);

}  // namespace config
