// Per-user folders from the XDG base and user directories (resolved by the
// manifest's folder lookups), and the full-path rule of save folders.
#include "manifest/folders.h"
#include "platform/platform.h"

namespace platform {

common::Result<std::filesystem::path> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::RoamingAppData:
      return manifest::config_home_dir();
    case KnownFolder::LocalAppData:
      return manifest::data_home_dir();
    case KnownFolder::Videos:
    case KnownFolder::Desktop:
      break;
  }
  auto user_folder = folder == KnownFolder::Videos ? manifest::user_videos_dir() : manifest::user_desktop_dir();
  if (!user_folder) return common::error("the home folder is unknown");
  return *user_folder;
}

bool is_full_path(std::string_view text) { return !text.empty() && text.front() == '/'; }

std::string_view full_path_hint() { return "请填写完整路径，比如 /home/你的用户名/Videos/Ravlo"; }

}  // namespace platform
