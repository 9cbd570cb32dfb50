// The user folders behind the built-in save folder.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/config.h"

namespace config {
namespace {

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> videos_folder() {
  if (const char* videos = std::getenv("XDG_VIDEOS_DIR"); videos != nullptr && videos[0] == '/') {
    return std::filesystem::path(videos);
  }
  return std::nullopt;
}

}  // namespace

Config builtin_config() { return builtin_config(videos_folder(), home_folder()); }

}  // namespace config
