// The Linux known folders: the home folder, the XDG base directories and the
// XDG user directories (user-dirs.dirs).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace platform::xdg {

// What folder resolution reads of the process; tests hand in their own.
struct FolderEnv {
  // The value of an environment variable, none when unset.
  std::function<std::optional<std::string>(const std::string& name)> variable;
  // The current user's home folder from the password database, none when unknown.
  std::function<std::optional<std::string>()> password_home;
};

// The real environment and password database of this process.
FolderEnv process_folder_env();

// HOME when it is an absolute path, else the password database.
common::Result<std::filesystem::path> home_dir(const FolderEnv& env = process_folder_env());

// $XDG_CONFIG_HOME (when absolute) or ~/.config.
common::Result<std::filesystem::path> config_home_dir(const FolderEnv& env = process_folder_env());
// $XDG_DATA_HOME (when absolute) or ~/.local/share.
common::Result<std::filesystem::path> data_home_dir(const FolderEnv& env = process_folder_env());

// The XDG user folder of the given kind ("DESKTOP", "VIDEOS", ...) as
// xdg-user-dirs resolves it: the last XDG_<KIND>_DIR line of
// <config home>/user-dirs.dirs, "$HOME/..." or absolute; without one, the home
// folder, except Desktop, which falls back to ~/Desktop. None only when the
// home folder is unknown.
std::optional<std::filesystem::path> user_dir(const std::string& kind, const FolderEnv& env = process_folder_env());
std::optional<std::filesystem::path> user_videos_dir(const FolderEnv& env = process_folder_env());
std::optional<std::filesystem::path> user_desktop_dir(const FolderEnv& env = process_folder_env());

}  // namespace platform::xdg
