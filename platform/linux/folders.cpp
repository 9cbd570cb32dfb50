// Per-user folders from the home folder and the XDG base and user
// directories, the full-path rule of save folders and the answer when one
// cannot be shown.
#include <fmt/format.h>

#include "platform/linux/xdg_folders.h"
#include "platform/platform.h"

namespace platform {

common::Result<std::filesystem::path> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Home:
      return xdg::home_dir();
    case KnownFolder::RoamingAppData:
      return xdg::config_home_dir();
    case KnownFolder::LocalAppData:
      return xdg::data_home_dir();
    case KnownFolder::Videos:
    case KnownFolder::Desktop:
      break;
  }
  auto user_folder = folder == KnownFolder::Videos ? xdg::user_videos_dir() : xdg::user_desktop_dir();
  if (!user_folder) return common::error("the home folder is unknown");
  return *user_folder;
}

bool is_full_path(std::string_view text) { return !text.empty() && text.front() == '/'; }

std::string_view full_path_hint() { return "请填写完整路径，比如 /home/你的用户名/Videos/Ravlo"; }

std::optional<std::string> open_folder_failure_text(const std::string& error) {
  return fmt::format("没有可用的文件管理器：{}", error);
}

}  // namespace platform
