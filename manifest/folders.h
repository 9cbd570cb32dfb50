// Per-user folders of the program: where its settings, its logs and the
// user's videos live, from the system's known folders (platform::known_folder).
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"

namespace manifest {

// The user's home folder (Windows: the profile folder).
common::Result<std::filesystem::path> home_dir();

// <roaming app data>/app.ravlo.recorder: config.json and libobs's "obs"
// folder. Not created here; callers create it.
common::Result<std::filesystem::path> app_config_dir();
// <local app data>/app.ravlo.recorder/logs. Not created here.
common::Result<std::filesystem::path> app_log_dir();

// The user's videos and desktop folders; none only when the home folder is unknown.
std::optional<std::filesystem::path> user_videos_dir();
std::optional<std::filesystem::path> user_desktop_dir();

}  // namespace manifest
