/*
 * Checks the Linux autostart functions against a private folder under HOME. Turning autostart on
 * writes the XDG autostart entry, which is reported as Registry, and removes the systemd fallback.
 * When the entry cannot be written, it falls back to a systemd user unit with a graphical-session
 * wants link, reported as StartupFolder. Turning it off removes both. After each change
 * autostart_mode must read the same state back from the files, and a log sink set for each test
 * pins the exact messages and their order.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "common/log/log.h"
#include "platform/linux/autostart_files.h"
#include "platform/platform.h"
#include "platform_test_desktop.h"

namespace fs = std::filesystem;

namespace {

using platform::AutostartMode;

// A path that cannot be opened yields an empty string, so the find() checks on it fail rather than
// throw.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform_test::in_test_desktop()) GTEST_SKIP() << "needs the private desktop (scripts/testenv.sh)";
    // The pid in the folder name keeps parallel test processes apart. The space in the program
    // path makes the Exec lines show it quoted.
    places.config_home = common::path_from_utf8(std::getenv("HOME")) / ("autostart-test-" + std::to_string(::getpid()));
    places.program = "/opt/Ravlo Test/ravlo";
    fs::create_directories(places.config_home);
    // The paths the functions under test are expected to use below config_home.
    entry = places.config_home / "autostart" / "app.ravlo.recorder.desktop";
    unit = places.config_home / "systemd" / "user" / "app.ravlo.recorder.service";
    wants = places.config_home / "systemd" / "user" / "graphical-session.target.wants" / "app.ravlo.recorder.service";
    // Each log line is stored as "target message". TearDown resets the sink so this lambda, which
    // holds `this`, is not called after the fixture is gone.
    common::set_log_sink([this](common::LogLevel, std::string_view target, std::string_view message) {
      logs.push_back(std::string(target) + " " + std::string(message));
    });
  }
  void TearDown() override {
    common::set_log_sink({});
    // The error_code overload keeps a failed cleanup from throwing inside TearDown.
    std::error_code ignored;
    fs::remove_all(places.config_home, ignored);
  }

  static void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  platform::AutostartPlaces places;
  fs::path entry, unit, wants;
  std::vector<std::string> logs;
};

TEST_F(Autostart, OnWritesTheXdgEntryAndRemovesTheFallback) {
  write_file(unit, "[Unit]\n");
  fs::create_directories(wants.parent_path());
  fs::create_symlink("../app.ravlo.recorder.service", wants);
  // A unit alone, with no entry, reads as StartupFolder.
  ASSERT_EQ(platform::autostart_mode(places), AutostartMode::StartupFolder);

  const auto mode = platform::apply_autostart(places, true);
  ASSERT_TRUE(mode.ok()) << mode.error();
  // Turning on prefers the entry even when the fallback is already in place, and removes both the
  // unit and its link.
  EXPECT_EQ(*mode, AutostartMode::Registry);
  EXPECT_EQ(platform::autostart_mode(places), AutostartMode::Registry);
  EXPECT_NE(read_all(entry).find("\nExec=\"/opt/Ravlo Test/ravlo\" --autostart\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_FALSE(fs::is_symlink(wants));
  EXPECT_EQ(logs, std::vector<std::string>{"ravlo 开机自启：Registry"});
}

TEST_F(Autostart, FallsBackToASystemdUserUnit) {
  // A plain file where the autostart folder belongs makes the entry fail to write. The first log
  // line is that failure, the second is the resulting mode.
  write_file(places.config_home / "autostart", "a file where the folder should be");

  const auto mode = platform::apply_autostart(places, true);
  ASSERT_TRUE(mode.ok()) << mode.error();
  EXPECT_EQ(*mode, AutostartMode::StartupFolder);
  EXPECT_EQ(platform::autostart_mode(places), AutostartMode::StartupFolder);
  EXPECT_EQ(platform::startup_shortcut_path(places), unit);
  EXPECT_NE(read_all(unit).find("\nExecStart=\"/opt/Ravlo Test/ravlo\" --autostart\n"), std::string::npos);
  ASSERT_TRUE(fs::is_symlink(wants));
  EXPECT_EQ(fs::canonical(wants), fs::canonical(unit));

  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].rfind("ravlo 写自启动项失败：", 0), 0u) << logs[0];
  EXPECT_NE(logs[0].find("，改用 systemd 用户服务"), std::string::npos) << logs[0];
  EXPECT_EQ(logs[1], "ravlo 开机自启：StartupFolder");
}

// Both folders are blocked by files, so the error joins both reasons and the state still reads
// Off.
TEST_F(Autostart, BothWaysFailing) {
  write_file(places.config_home / "autostart", "x");
  write_file(places.config_home / "systemd", "x");

  const auto mode = platform::apply_autostart(places, true);
  ASSERT_FALSE(mode.ok());
  EXPECT_EQ(mode.error().rfind("自启动项：", 0), 0u) << mode.error();
  EXPECT_NE(mode.error().find("；systemd 用户服务："), std::string::npos) << mode.error();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1], "ravlo 开机自启设置失败（on=true）：" + mode.error());
  EXPECT_EQ(platform::autostart_mode(places), AutostartMode::Off);
}

TEST_F(Autostart, OffRemovesBothAndMissingEntriesAreFine) {
  write_file(entry, platform::autostart_entry_text(places.program));
  write_file(unit, "[Unit]\n");
  // With both an entry and a unit present, the mode reads as Registry.
  ASSERT_EQ(platform::autostart_mode(places), AutostartMode::Registry);

  auto mode = platform::apply_autostart(places, false);
  ASSERT_TRUE(mode.ok()) << mode.error();
  EXPECT_EQ(*mode, AutostartMode::Off);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_EQ(platform::autostart_mode(places), AutostartMode::Off);

  // Turning off again with nothing left still succeeds and logs Off a second time.
  mode = platform::apply_autostart(places, false);
  ASSERT_TRUE(mode.ok()) << mode.error();
  EXPECT_EQ(logs, (std::vector<std::string>{"ravlo 开机自启：Off", "ravlo 开机自启：Off"}));
}

TEST_F(Autostart, AnEntryTheDesktopSwitchedOffIsNotInForce) {
  // An entry carrying Hidden=true counts as switched off.
  write_file(entry, platform::autostart_entry_text(places.program) + "Hidden=true\n");
  EXPECT_EQ(platform::autostart_mode(places), AutostartMode::Off);
  // A non-empty directory at the unit path still reads as StartupFolder, and removing the unit
  // cannot take it away.
  fs::create_directories(unit / "inside");  // anything by that name counts
  EXPECT_EQ(platform::autostart_mode(places), AutostartMode::StartupFolder);

  // Turning on again rewrites the entry; the folder that cannot be removed
  // does not make it fail.
  const auto mode = platform::apply_autostart(places, true);
  ASSERT_TRUE(mode.ok()) << mode.error();
  EXPECT_EQ(*mode, AutostartMode::Registry);
  EXPECT_EQ(platform::autostart_mode(places), AutostartMode::Registry);
  EXPECT_TRUE(fs::exists(unit / "inside"));

  // Turning off reports the folder's error, after removing the entry.
  const auto off = platform::apply_autostart(places, false);
  // Off fails, yet the entry has already been removed.
  ASSERT_FALSE(off.ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(logs.back(), "ravlo 开机自启设置失败（on=false）：" + off.error());
}

TEST_F(Autostart, DefaultPlacesFollowXdgAndThisProgram) {
  const auto defaults = platform::default_autostart_places();
  // The defaults come from XDG_CONFIG_HOME and /proc/self/exe. startup_shortcut_path() with no
  // arguments names the unit file under those defaults.
  EXPECT_EQ(defaults.config_home, common::path_from_utf8(std::getenv("XDG_CONFIG_HOME")));
  EXPECT_EQ(defaults.program, fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(platform::startup_shortcut_path(), defaults.config_home / "systemd/user/app.ravlo.recorder.service");
}

}  // namespace
