/*
 * Finds the program's per-user folders through platform::known_folder, adding kIdentity.identifier
 * below the app-data folders for its own settings and logs. None of these folders is created here.
 */
#include "manifest/folders.h"

#include "common/path_text.h"
#include "manifest/identity.h"
#include "platform/platform.h"

namespace manifest {
namespace {

namespace fs = std::filesystem;

// The error is dropped here, leaving only whether the folder was found, for callers where a
// missing folder is not a failure.
std::optional<fs::path> optional_folder(platform::KnownFolder folder) {
  auto found = platform::known_folder(folder);
  if (!found.ok()) return std::nullopt;
  return found.value();
}

}  // namespace

common::Result<fs::path> home_dir() { return platform::known_folder(platform::KnownFolder::Home); }

common::Result<fs::path> app_config_dir() {
  auto roaming = platform::known_folder(platform::KnownFolder::RoamingAppData);
  // A lookup failure is passed on unchanged.
  if (!roaming.ok()) return roaming;
  return *roaming / common::path_from_utf8(kIdentity.identifier);
}

common::Result<fs::path> app_log_dir() {
  auto local = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (!local.ok()) return local;
  // Example: <local app data>/<identifier>/logs.
  return *local / common::path_from_utf8(kIdentity.identifier) / "logs";
}

std::optional<fs::path> user_videos_dir() { return optional_folder(platform::KnownFolder::Videos); }

std::optional<fs::path> user_desktop_dir() { return optional_folder(platform::KnownFolder::Desktop); }

}  // namespace manifest
