/*
 * Builds the built-in settings: a fixed list of enabled games that follow the global scope, window
 * scope, 1080-line output, a time-stamped name template, and the microphone and autostart on. The
 * save folder goes under the first absolute one of the Videos folder, the home folder and the
 * system temporary folder.
 */
#include <system_error>

#include "config/config.h"

namespace config {
namespace {

std::filesystem::path save_folder_parent(const std::optional<std::filesystem::path>& videos_dir,
                                         const std::optional<std::filesystem::path>& home_dir) {
  // A relative save folder would follow the working directory; only an
  // absolute folder is taken.
  if (videos_dir && videos_dir->is_absolute()) {
    return *videos_dir;
  }
  if (home_dir && home_dir->is_absolute()) {
    return *home_dir;
  }
  std::error_code error;
  auto temp = std::filesystem::temp_directory_path(error);
  if (error || !temp.is_absolute()) {
    // When the temporary folder query fails or gives a relative path, the fixed path "/tmp"
    // becomes the parent.
    return "/tmp";
  }
  return temp;
}

Game builtin_game(std::string name, std::vector<std::string> exes) {
  // true enables the game; nullopt leaves its scope to Config::scope.
  return Game{std::move(name), std::move(exes), true, std::nullopt};
}

}  // namespace

Config builtin_config(const std::optional<std::filesystem::path>& videos_dir,
                      const std::optional<std::filesystem::path>& home_dir) {
  Config config;
  config.games = {
      builtin_game("LOL", {"League of Legends.exe", "LeagueClientUx.exe"}),
      builtin_game("无畏契约", {"VALORANT-Win64-Shipping.exe"}),
      builtin_game("三角洲行动", {"DeltaForceClient-Win64-Shipping.exe"}),
      builtin_game("Apex", {"r5apex.exe", "r5apex_dx12.exe"}),
  };
  config.scope = Scope::Window;
  config.out_dir = save_folder_parent(videos_dir, home_dir) / "Ravlo";
  config.resolution = 1080;
  config.name_template = "${game}_${time:YYYY-MM-DD HH:mm:ss}";
  config.mic_enabled = true;
  config.mic_device = std::nullopt;
  config.autostart = true;
  config.continue_after_exit = false;
  config.pending = {};
  config.recording = std::nullopt;
  return config;
}

}  // namespace config
