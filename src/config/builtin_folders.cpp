// The user folders behind the built-in save folder.
#include "config/config.h"
#include "manifest/folders.h"

namespace config {

Config builtin_config() {
  auto home = manifest::home_dir();
  return builtin_config(manifest::user_videos_dir(),
                        home.ok() ? std::optional<std::filesystem::path>(home.value()) : std::nullopt);
}

}  // namespace config
