// The setup step on a fake framework, with HOME and XDG_CONFIG_HOME pointed
// at a temporary folder: never the developer's own autostart entries.
#include "main/setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/channel.h"
#include "config/config.h"
#include "main/state.h"
#include "platform/linux/autostart_files.h"
#include "shell_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the recording thread found when it started.
struct ThreadStart {
  // The recording thread fills in these flags itself as it starts, so they show what setup had
  // finished before the thread ran.
  bool tray_built = false;
  bool state_managed = false;
  bool config_folder_made = false;
};

class SetupTest : public ::testing::Test {
 protected:
  // HOME and XDG_CONFIG_HOME are saved, then pointed at a folder named from the pid and the test
  // name, so parallel runs and separate tests share no files. The folder is wiped first so files
  // from an earlier run cannot leak in.
  void SetUp() override {
    saved_home = read_env("HOME");
    saved_config_home = read_env("XDG_CONFIG_HOME");
    home = fs::temp_directory_path() /
           ("ravlo-setup-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home / ".config");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    app.manage<ravlo::RevealTimer>(timer);
    auto [tx, rx] = common::make_channel<ThreadStart>();
    started_rx = std::move(rx);
    options.args = {"/usr/bin/ravlo"};
    options.default_icon = framework::RgbaImage{2, 1, {1, 2, 3, 255, 4, 5, 6, 128}};
    // The sender is held in a shared_ptr so the std::function stays copyable. The thread body only
    // looks around and sends one ThreadStart.
    options.recorder_thread = [this, tx = std::make_shared<common::Sender<ThreadStart>>(std::move(tx))](
                                  framework::App& running, recorder::RecorderReceiver, std::shared_ptr<std::atomic<bool>>) {
      ThreadStart seen;
      seen.tray_built = running.has_tray("main");
      seen.state_managed = running.has_state<ravlo::State>();
      seen.config_folder_made = fs::is_directory(config_dir());
      (void)tx->send(seen);
    };
  }
  // The variables are restored, and unset if they were absent before; the folder is removed with
  // errors ignored.
  void TearDown() override {
    restore_env("HOME", saved_home);
    restore_env("XDG_CONFIG_HOME", saved_config_home);
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  static std::optional<std::string> read_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  fs::path config_dir() const { return home / ".config" / "app.ravlo.recorder"; }
  fs::path autostart_entry() const { return home / ".config" / "autostart" / std::string(platform::kAutostartEntryName); }
  fs::path autostart_unit() const {
    return home / ".config" / "systemd" / "user" / std::string(platform::kAutostartUnitName);
  }

  // Starts from the built-in settings with Videos under home, sets autostart and the pending list,
  // and writes them as pretty JSON where setup reads them; value() assumes the conversion
  // succeeded.
  void write_settings(bool autostart, std::vector<fs::path> pending = {}) {
    config::Config settings = config::builtin_config(home / "Videos", home);
    settings.autostart = autostart;
    settings.pending = std::move(pending);
    fs::create_directories(config_dir());
    std::ofstream(config_dir() / "config.json") << config::config_to_pretty_json(settings).value();
  }

  // The recording thread's first look around, if it started within `limit`.
  std::optional<ThreadStart> thread_start(std::chrono::milliseconds limit) {
    ThreadStart seen;
    // A timeout gives nullopt, which lets the same helper both wait for the thread and show that
    // it never started.
    if (started_rx.recv_for(limit, seen) != common::RecvStatus::Value) return std::nullopt;
    return seen;
  }

  static std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::optional<std::string> saved_home;
  std::optional<std::string> saved_config_home;
  fs::path home;
  testing_support::FakeApp app;
  std::shared_ptr<shell_test::FakeRevealTimer> timer = std::make_shared<shell_test::FakeRevealTimer>();
  ravlo::SetupOptions options;
  common::Receiver<ThreadStart> started_rx;
};

// options.args has no --autostart, so this is a start by hand with no config.json present.
TEST_F(SetupTest, FirstStartTurnsAutostartOnAndRunsEveryStepInOrder) {
  ASSERT_FALSE(fs::exists(config_dir() / "config.json"));
  ASSERT_TRUE(ravlo::setup_app(app, options).ok());

  // The built-in settings want autostart and nothing is in force yet.
  EXPECT_TRUE(fs::exists(autostart_entry()));
  EXPECT_NE(read_text(autostart_entry()).find("--autostart"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(config_dir()));
  // The built-in settings are not written until the first save.
  EXPECT_FALSE(fs::exists(config_dir() / "config.json"));

  // The recording thread starts after the state and the tray exist.
  auto seen = thread_start(30s);
  ASSERT_TRUE(seen.has_value()) << "the recording thread never started";
  EXPECT_TRUE(seen->tray_built);
  EXPECT_TRUE(seen->state_managed);
  EXPECT_TRUE(seen->config_folder_made);
  ASSERT_TRUE(app.tray.has_value());
  EXPECT_EQ(app.tray->tooltip, "Ravlo - 空闲：等待游戏启动");
  EXPECT_EQ(app.tray->image, options.default_icon) << "the idle image is the default window icon";
  EXPECT_EQ(app.state<ravlo::State>().config_path, config_dir() / "config.json");

  // A start by hand opens the settings window; nothing waits to be named.
  EXPECT_EQ(app.created, std::vector<std::string>{"settings"});
}

// The table shows the rule. The entry is written only when autostart is wanted and neither the
// entry nor the unit exists. The unit is never created or removed, and files already present keep
// their exact text.
TEST_F(SetupTest, AutostartIsRepairedOnlyWhenWantedAndNeitherWayIsInForce) {
  struct Case {
    const char* name;
    bool wanted;
    bool entry_before;
    bool unit_before;
    bool entry_after;
  };
  const Case cases[] = {
      {"wanted, none in force", true, false, false, true},
      {"wanted, the unit in force", true, false, true, false},
      {"not wanted, none in force", false, false, false, false},
      {"not wanted, both present", false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Each case wipes .config so the files of the case before cannot change the result.
    fs::remove_all(home / ".config", ignored);
    fs::create_directories(home / ".config");
    const std::string entry_text = "[Desktop Entry]\nType=Application\nExec=/opt/elsewhere --autostart\n";
    const std::string unit_text = "[Service]\nExecStart=/opt/elsewhere --autostart\n";
    if (c.entry_before) {
      fs::create_directories(autostart_entry().parent_path());
      std::ofstream(autostart_entry()) << entry_text;
    }
    if (c.unit_before) {
      fs::create_directories(autostart_unit().parent_path());
      std::ofstream(autostart_unit()) << unit_text;
    }
    write_settings(c.wanted);
    // Each case uses a fresh app, since setup builds its tray and state on the app it is given;
    // the same fake reveal timer is reused.
    testing_support::FakeApp fresh;
    fresh.manage<ravlo::RevealTimer>(timer);
    // --autostart marks a start with the session, which is why no settings window is expected.
    options.args = {"/usr/bin/ravlo", "--autostart"};
    ASSERT_TRUE(ravlo::setup_app(fresh, options).ok());
    EXPECT_EQ(fs::exists(autostart_entry()), c.entry_after);
    EXPECT_EQ(fs::exists(autostart_unit()), c.unit_before);
    // What was there is left as it was.
    if (c.entry_before) {
      EXPECT_EQ(read_text(autostart_entry()), entry_text);
    }
    if (c.unit_before) {
      EXPECT_EQ(read_text(autostart_unit()), unit_text);
    }
    // Started with the session: no settings window.
    EXPECT_TRUE(fresh.created.empty());
    // Each case waits for the start message of its own recording thread.
    EXPECT_TRUE(thread_start(30s).has_value());
  }
}

// A tray error fails setup with the tray's message. No recording thread starts within a second,
// and no window is created.
TEST_F(SetupTest, ATrayThatCannotBeBuiltFailsTheSetupAndStartsNoRecording) {
  write_settings(false);
  app.tray_error = "no tray host";
  auto status = ravlo::setup_app(app, options);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "no tray host");
  // A second's grace for a thread that should not exist at all.
  EXPECT_FALSE(thread_start(1s).has_value());
  EXPECT_TRUE(app.created.empty());
}

// An existing pending recording opens the save window even on a --autostart start, and the
// recording thread still starts.
TEST_F(SetupTest, WaitingRecordingsOpenTheSaveWindowAlsoAtSessionStart) {
  const fs::path recording = home / "Videos" / "LOL.mp4";
  fs::create_directories(recording.parent_path());
  std::ofstream(recording) << "video";
  write_settings(false, {recording});
  options.args = {"/usr/bin/ravlo", "--autostart"};
  ASSERT_TRUE(ravlo::setup_app(app, options).ok());
  EXPECT_EQ(app.created, std::vector<std::string>{"save"});
  EXPECT_TRUE(thread_start(30s).has_value());
}

}  // namespace
