// The real program's pages in WebKitGTK, through the real page bridge and
// under the program's content security policy: the settings page reads the
// settings and shows itself; the save page loads its state (which drops a
// recording that is gone), takes a typed name and renames the recording.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/path_text.h"

// The process environment, copied by spawn so children inherit it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls done every 100 ms until limit passes, then checks once more, so a condition met during the
// last sleep still counts.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

nlohmann::json read_json(const fs::path& path) {
  std::ifstream in(path);
  // Parsing without exceptions gives a discarded value for a missing or half-written file instead
  // of throwing.
  return nlohmann::json::parse(in, nullptr, false);
}

// The extra entries go ahead of the inherited ones, so a lookup that takes the first match sees
// the test's values over the parent's.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_text = extra_env;
  for (char** entry = environ; *entry; ++entry) env_text.emplace_back(*entry);
  std::vector<char*> argv;
  // The strings in args and env_text outlive the spawn call, so their pointers stay valid; the
  // casts only meet posix_spawnp's signature.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env_text) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0], so bare names such as xdotool work; any failure
  // returns -1.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// Waits for the child and returns its exit code, or -1 when it could not start or ended by a
// signal.
int run(const std::vector<std::string>& args) {
  const pid_t pid = spawn(args, {});
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A missing file gives an empty string, so log searches simply fail until the log is written.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SaveWindowTest, RenamesAPendingRecordingTypedIntoThePage) {
  if (!std::getenv("RAVLO_TEST_ENV")) GTEST_SKIP() << "needs scripts/testenv.sh";
  if (run({"xdotool", "version"}) != 0) GTEST_SKIP() << "needs xdotool";

  // mkdtemp fills in the XXXXXX in place, which is why the pattern is a mutable string.
  std::string pattern = common::path_to_utf8(fs::temp_directory_path() / "ravlo-save-window-XXXXXX");
  const fs::path home = ::mkdtemp(pattern.data());
  const fs::path config_dir = home / ".config" / "app.ravlo.recorder";
  const fs::path videos = home / "Videos" / "Ravlo";
  const fs::path runtime = home / "runtime";
  fs::create_directories(config_dir);
  fs::create_directories(videos);
  fs::create_directories(runtime);
  // The runtime directory is made owner-only, as XDG_RUNTIME_DIR requires.
  fs::permissions(runtime, fs::perms::owner_all);
  std::ofstream(videos / "LOL_2025-01-02 13-04-05.mp4") << "video";

  // pending lists two recordings: one on disk and gone.mp4, never created, so the page's first
  // load should prune the list to one.
  nlohmann::json cfg = {{"games", nlohmann::json::array()},
                        {"scope", "window"},
                        {"out_dir", common::path_to_utf8(videos)},
                        {"resolution", 480},
                        {"name_template", "x"},
                        {"mic_enabled", false},
                        {"mic_device", nullptr},
                        {"autostart", false},
                        {"continue_after_exit", false},
                        {"pending", {common::path_to_utf8(videos / "LOL_2025-01-02 13-04-05.mp4"), common::path_to_utf8(videos / "gone.mp4")}},
                        {"recording", nullptr}};
  std::ofstream(config_dir / "config.json") << cfg.dump(2);

  // HOME and every XDG directory point into the temporary home, so the program reads config_dir's
  // settings and writes its log under home/.local/share.
  const pid_t ravlo = spawn({RAVLO_PROGRAM, "--autostart"},
                            {"HOME=" + common::path_to_utf8(home), "XDG_CONFIG_HOME=" + common::path_to_utf8(home / ".config"),
                             "XDG_DATA_HOME=" + common::path_to_utf8(home / ".local" / "share"),
                             "XDG_CACHE_HOME=" + common::path_to_utf8(home / ".cache"), "XDG_RUNTIME_DIR=" + common::path_to_utf8(runtime)});
  ASSERT_GT(ravlo, 0);

  // The page's first load drops the recording that is gone.
  const bool pruned = wait_until(
      [&] { return read_json(config_dir / "config.json").value("pending", nlohmann::json()).size() == 1; }, 60s);
  EXPECT_TRUE(pruned);
  const fs::path log_file = home / ".local" / "share" / "app.ravlo.recorder" / "logs" / "Ravlo.log";
  // Shown means a visible window owned by the spawned pid and a log record of the save page's
  // reveal_save call.
  const bool shown = wait_until(
      [&] {
        return run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(ravlo)}) == 0 &&
               read_text(log_file).find("save 页面调用 reveal_save") != std::string::npos;
      },
      60s);
  EXPECT_TRUE(shown) << read_text(log_file);
  // Typing goes only when the page is up; otherwise the keys would land in whatever window has
  // focus.
  if (pruned && shown) {
    // Right after reveal_save the page puts the keyboard focus into the name field.
    std::this_thread::sleep_for(1500ms);
    // Plain letters: xdotool types other characters by remapping a key for
    // each, which a loaded desktop may read before the remap lands.
    EXPECT_EQ(run({"xdotool", "type", "--delay", "40", "good round"}), 0);
    // Return submits the typed name, which should rename the file to that name with .mp4.
    EXPECT_EQ(run({"xdotool", "key", "Return"}), 0);
    EXPECT_TRUE(wait_until([&] { return fs::exists(videos / "good round.mp4"); }, 60s));
    // Success also needs the settings to drop the renamed recording from pending and the old file
    // name to be gone.
    EXPECT_TRUE(wait_until(
        [&] { return read_json(config_dir / "config.json").value("pending", nlohmann::json()).empty(); }, 30s));
    EXPECT_FALSE(fs::exists(videos / "LOL_2025-01-02 13-04-05.mp4"));
  }

  // Ended by SIGTERM and reaped; remove_all takes an error_code so a failed cleanup does not
  // throw.
  kill(ravlo, SIGTERM);
  int status = 0;
  waitpid(ravlo, &status, 0);
  std::error_code error;
  fs::remove_all(home, error);
}

// No settings file is written here, so the program starts as on a first run, and without
// --autostart.
TEST(SettingsWindowTest, PageReadsTheSettingsAndShowsItself) {
  if (!std::getenv("RAVLO_TEST_ENV")) GTEST_SKIP() << "needs scripts/testenv.sh";
  if (run({"xdotool", "version"}) != 0) GTEST_SKIP() << "needs xdotool";

  std::string pattern = common::path_to_utf8(fs::temp_directory_path() / "ravlo-settings-window-XXXXXX");
  const fs::path home = ::mkdtemp(pattern.data());
  const fs::path config_dir = home / ".config" / "app.ravlo.recorder";
  const fs::path log_file = home / ".local" / "share" / "app.ravlo.recorder" / "logs" / "Ravlo.log";
  const fs::path runtime = home / "runtime";
  fs::create_directories(config_dir);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);

  const pid_t ravlo = spawn({RAVLO_PROGRAM},
                            {"HOME=" + common::path_to_utf8(home), "XDG_CONFIG_HOME=" + common::path_to_utf8(home / ".config"),
                             "XDG_DATA_HOME=" + common::path_to_utf8(home / ".local" / "share"),
                             "XDG_CACHE_HOME=" + common::path_to_utf8(home / ".cache"), "XDG_RUNTIME_DIR=" + common::path_to_utf8(runtime)});
  ASSERT_GT(ravlo, 0);

  // The window becomes visible, by the page itself or by the shell's fallback
  // on a slow machine, and the page read the settings through the bridge.
  EXPECT_TRUE(wait_until([&] { return run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(ravlo)}) == 0; },
                         60s));
  EXPECT_TRUE(wait_until([&] { return read_text(log_file).find("settings 页面调用 get_config") != std::string::npos; }, 60s))
      << read_text(log_file);
  // The program's start-up record must be in the log as well.
  EXPECT_NE(read_text(log_file).find("启动，参数"), std::string::npos) << read_text(log_file);
#ifdef RAVLO_SCREENSHOT_DIR
  // A screenshot is taken only when the build defines a screenshot folder; ffmpeg's exit code is
  // ignored.
  run({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1920x1080", "-i", std::getenv("DISPLAY"),
       "-frames:v", "1", std::string(RAVLO_SCREENSHOT_DIR) + "/settings-page.png"});
#endif

  kill(ravlo, SIGTERM);
  int status = 0;
  waitpid(ravlo, &status, 0);
  std::error_code error;
  fs::remove_all(home, error);
}

}  // namespace
