/*
 * Checks that the manifest folder functions resolve inside the platform's known folders: settings
 * in roaming app data under the app name, logs in local app data under the app name plus "logs",
 * and home, videos and desktop equal to their known folders. On Windows a second test checks how
 * those folders sit relative to each other.
 */
#include "manifest/folders.h"

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// The program's folders sit in the system's known folders under its own name.
TEST(ManifestFolders, ProgramFoldersInsideTheKnownFolders) {
  const fs::path roaming = platform::known_folder(platform::KnownFolder::RoamingAppData).value();
  const fs::path local = platform::known_folder(platform::KnownFolder::LocalAppData).value();
  EXPECT_EQ(manifest::app_config_dir().value(), roaming / common::path_from_utf8("app.ravlo.recorder"));
  EXPECT_EQ(manifest::app_log_dir().value(), local / common::path_from_utf8("app.ravlo.recorder") / "logs");
  EXPECT_EQ(manifest::home_dir().value(), platform::known_folder(platform::KnownFolder::Home).value());
  EXPECT_EQ(manifest::user_videos_dir(), platform::known_folder(platform::KnownFolder::Videos).value());
  EXPECT_EQ(manifest::user_desktop_dir(), platform::known_folder(platform::KnownFolder::Desktop).value());
  EXPECT_TRUE(manifest::home_dir()->is_absolute());
}

#ifdef _WIN32
// Windows: the settings roam with the profile, the logs stay on the machine.
TEST(ManifestFolders, WindowsKnownFolders) {
  EXPECT_EQ(common::path_to_utf8(manifest::app_config_dir()->parent_path().filename()), "Roaming");
  EXPECT_EQ(common::path_to_utf8(manifest::app_log_dir()->parent_path().parent_path().filename()), "Local");
  // For example, with settings at <home>\AppData\Roaming\app.ravlo.recorder, two levels up is
  // <home>\AppData; the log folder reaches the same place three levels up, and its parent is home.
  const fs::path app_data = manifest::app_config_dir()->parent_path().parent_path();
  EXPECT_EQ(app_data, manifest::app_log_dir()->parent_path().parent_path().parent_path());
  EXPECT_EQ(app_data.parent_path(), manifest::home_dir().value());
}
#endif

}  // namespace
