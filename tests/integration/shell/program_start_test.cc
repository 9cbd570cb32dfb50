// The real program's start on the private desktop: one program per settings
// folder, also when a second start has a runtime folder of its own or the
// desktop gives none, and a settings file that is not a regular file.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "common/path_text.h"
#include "config/config.h"
#include "integration/engine/game_window.h"
#include "screen.h"
#include "support/dbus_standins.h"
#include "support/file_snapshot.h"
#include "support/media_probe.h"
#include "support/program_run.h"

namespace shell_program {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::pump_until;

constexpr const char* kGameExe = "FakeGame.x86_64";
constexpr const char* kGameName = "FakeGame";

// Fixture for these start tests. Each test gets its own home under the temp folder, named by the
// test process id, and a ProgramSandbox on that home that pumps pending events while it waits. It
// also opens a Screen. Without RAVLO_TEST_ENV every test is skipped.
class ProgramStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
    home = fs::temp_directory_path() / (std::string("ravlo-start-") + std::to_string(::getpid()));
    // Clears anything an earlier run with the same pid left behind, so the sandbox starts from an
    // empty home.
    fs::remove_all(home);
    program.emplace(home);
    program->while_waiting(testing_support::pump_pending);
    ASSERT_TRUE(screen.open());
  }
  void TearDown() override {
    // The log is printed only for a failed test, and before the sandbox is reset and the home
    // folder holding the log is removed.
    if (program && HasFailure()) std::fprintf(stderr, "program log:\n%s\n", program->log_text().c_str());
    program.reset();
    std::error_code ignored;
    // The error_code overload keeps TearDown from throwing when removal fails.
    fs::remove_all(home, ignored);
  }

  // Counts the log lines that carry the start marker. Each process that sets itself up writes one,
  // so a start that only hands over leaves the count unchanged.
  int start_lines() const {
    std::ifstream log(program->log_file());
    std::string line;
    int starts = 0;
    while (std::getline(log, line)) starts += line.find("启动，参数") != std::string::npos ? 1 : 0;
    return starts;
  }

  fs::path home;
  std::optional<test_support::ProgramSandbox> program;
  Screen screen;
};

TEST_F(ProgramStartTest, SecondProgramWithItsOwnRuntimeFolderNeverRunsBesideARecordingOne) {
  // The name pattern begins with the game name and an underscore, which the saved file's name is
  // checked against below.
  program->write_config(kGameName, kGameExe, "${game}_${time:YYYY-MM-DD HH-mm-ss}");
  // Its settings window (and the window's web process) exists before the recording starts.
  const pid_t first = program->launch({});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(pump_until([&] { return screen.find("Ravlo 设置").has_value(); }, 30s)) << "no settings window";

  engine_test::FakeGame game(home / "game", kGameExe);
  ASSERT_TRUE(game.ok());
  std::optional<fs::path> work;
  // Waits for a work folder whose rec.mp4 is over 64 KiB, so the recording is really being written
  // before the second start. A file_size error makes the check fail instead of pass.
  ASSERT_TRUE(pump_until(
      [&] {
        work = program->find_recording();
        std::error_code ec;
        return work && fs::file_size(*work / "rec.mp4", ec) > 64 * 1024 && !ec;
      },
      30s))
      << "no recording reached its file";
  // Start of the span that the saved file's duration is measured against.
  const auto recorded_from = std::chrono::steady_clock::now();

  // As after su, ssh -X or a second login: the same settings, another runtime folder.
  const fs::path other_runtime = home / "runtime-other";
  fs::create_directories(other_runtime);
  // owner_all gives mode 0700, the private mode the second runtime folder needs.
  fs::permissions(other_runtime, fs::perms::owner_all);
  // Only XDG_RUNTIME_DIR differs from the first start. The second start's output goes to
  // second.txt.
  const pid_t second = program->launch({}, {{"XDG_RUNTIME_DIR", common::path_to_utf8(other_runtime)}}, home / "second.txt");
  ASSERT_GT(second, 0);
  EXPECT_EQ(program->wait_exit(second, 30s), std::optional<int>(0)) << "the second start went on running";
  EXPECT_EQ(start_lines(), 1) << "the second start set itself up beside the first";
  EXPECT_TRUE(fs::exists(*work / "rec.mp4")) << "the recording was taken from the first program";

  std::this_thread::sleep_for(3s);  // more of the recording after the second start
  game.quit();
  const auto recorded_until = std::chrono::steady_clock::now();
  // The work folder vanishing and a saved file appearing together mark the end of the save.
  ASSERT_TRUE(pump_until([&] { return !fs::exists(*work) && !program->saved_files().empty(); }, 60s))
      << "the recording was not saved";
  const auto saved = program->saved_files();
  ASSERT_EQ(saved.size(), 1u) << "the game's recording was split";
  EXPECT_EQ(common::path_to_utf8(saved.front().filename()).rfind(std::string(kGameName) + "_", 0), 0u) << saved.front();
  std::error_code ec;
  // An error reading .ravlo-tmp, such as the folder being gone, also counts as nothing left
  // behind.
  EXPECT_TRUE(fs::is_empty(program->out_dir() / ".ravlo-tmp", ec) || ec) << "a work folder was left behind";

  const auto probe = test_support::probe_file(saved.front());
  ASSERT_NE(test_support::stream_of(probe, "video"), nullptr) << probe.dump();
  const double duration_s = std::stod(probe["format"].value("duration", "0"));
  const double seen_s = std::chrono::duration<double>(recorded_until - recorded_from).count();
  // This allows 2 s of slack. For example, with 9.5 s seen between the two time points, the file
  // must last at least 7.5 s.
  EXPECT_GE(duration_s, seen_s - 2.0) << "the file holds less than the time it was seen recording";
  // If a 100 ms wait returns no exit code, the first process is still running.
  EXPECT_FALSE(program->wait_exit(first, 100ms).has_value()) << "the first program ended";
}

// Without XDG_RUNTIME_DIR the usual "<temp>/ravlo-<uid>" may have been made
// by someone else: the program starts, a second start hands over, and what
// was found there is left exactly as it was.
TEST_F(ProgramStartTest, StartWithoutRuntimeFolderNeitherUsesNorChangesWhatOthersMadeAtItsUsualName) {
  // Changing a folder's owner to another uid with chown needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's folder";
  constexpr uid_t kOtherUser = 65534;
  const std::string lock_name = "app.ravlo.recorder.lock";
  // The folder gets mode 0777 and then the given owner. A failing ASSERT inside this lambda
  // returns only from the lambda, not from the test.
  const auto make_folder = [](const fs::path& folder, uid_t owner) {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::all);
    ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
  };
  // The lock stays open across one case's runs, then is closed and reset at the end of that
  // iteration.
  int held_lock = -1;  // the other user's lock, held for the case
  const struct {
    const char* name;
    std::function<void(const fs::path& usual, const fs::path& victim)> plant;
  } cases[] = {
      {"another user's folder open to all, its lock held and no socket",
       [&](const fs::path& usual, const fs::path&) {
         make_folder(usual, kOtherUser);
         // Creates the lock file under the other user and holds a non-blocking exclusive flock on
         // it, so any later flock on that file finds it taken.
         held_lock = ::open((usual / lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
         ASSERT_GE(held_lock, 0);
         ASSERT_EQ(::fchown(held_lock, kOtherUser, kOtherUser), 0);
         ASSERT_EQ(::flock(held_lock, LOCK_EX | LOCK_NB), 0);
       }},
      {"a folder of ours open to all", [&](const fs::path& usual, const fs::path&) { make_folder(usual, 0); }},
      {"another user's folder open to all with a link at the lock's name",
       [&](const fs::path& usual, const fs::path& victim) {
         make_folder(usual, kOtherUser);
         // The link at the lock's name points at a file that does not exist in victim. Anything
         // created through the link would appear there, and that is checked after both starts.
         fs::create_symlink(victim / "made-through-link", usual / lock_name);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs in its own home (case-0, case-1, case-2), so no state carries over between
    // cases.
    const fs::path case_home = home / fmt::format("case-{}", n++);
    std::optional<test_support::ProgramSandbox> runs;
    runs.emplace(case_home);
    runs->while_waiting(testing_support::pump_pending);
    const fs::path temp = case_home / "tmp";
    const fs::path victim = case_home / "victim";
    fs::create_directories(temp);
    // The temp folder is made like /tmp: writable by all, with the sticky bit set.
    fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directories(victim);
    const fs::path usual = temp / fmt::format("ravlo-{}", ::getuid());
    c.plant(usual, victim);
    // The snapshot is taken after planting and compared after both starts have run.
    const auto before = test_support::file_snapshot(usual);
    config::Config settings = config::builtin_config(case_home / "Videos", case_home);
    // Autostart is off, so the autostart repair does not run during the case.
    settings.autostart = false;
    std::ofstream(runs->config_file()) << config::config_to_pretty_json(settings).value();

    // An empty XDG_RUNTIME_DIR and a TMPDIR pointing at the case's temp folder steer both starts
    // toward the usual name.
    const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", common::path_to_utf8(temp)}};
    const pid_t first = runs->launch({"--autostart"}, env, case_home / "first.txt");
    ASSERT_GT(first, 0);
    std::optional<int> first_exit;
    // Polls until the first start logs its start line or exits. An early exit is kept in
    // first_exit so the assertion can report its code.
    const bool set_up = pump_until(
        [&] {
          if (runs->log_contains("启动，参数 [\"--autostart\"]")) return true;
          first_exit = runs->wait_exit(first, 0ms);
          return first_exit.has_value();
        },
        60s);
    ASSERT_TRUE(set_up && !first_exit) << "the first start did not set itself up (exit code "
                                       << first_exit.value_or(-1) << "); log:\n" << runs->log_text();
    const pid_t second = runs->launch({}, env, case_home / "second.txt");
    ASSERT_GT(second, 0);
    EXPECT_EQ(runs->wait_exit(second, 60s), std::optional<int>(0)) << "the second start did not hand over";
    EXPECT_TRUE(pump_until([&] { return screen.find("Ravlo 设置").has_value(); }, 60s))
        << "the hand-over did not reach the first program";
    EXPECT_FALSE(runs->wait_exit(first, 100ms).has_value()) << "the first program ended";

    EXPECT_EQ(test_support::file_snapshot(usual), before) << "what was found at the usual name was changed";
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim / "made-through-link"))) << "a file was made through a link";
    // Counts the ravlo- entries in temp. Only the planted usual folder and exactly one more may
    // exist, so both starts must share the same second folder.
    int ours = 0;
    for (const auto& entry : fs::directory_iterator(temp)) {
      ours += common::path_to_utf8(entry.path().filename()).rfind("ravlo-", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(ours, 2) << "not one private folder beside the usual name, kept by both starts";
    // Resetting the sandbox ends this case's program. Waiting for its settings window to disappear
    // keeps the next case's window check from seeing it.
    runs.reset();
    ASSERT_TRUE(pump_until([&] { return !screen.find("Ravlo 设置").has_value(); }, 30s)) << "the window stayed";
    // The held lock is released only after the program is gone.
    if (held_lock >= 0) ::close(held_lock);
    held_lock = -1;
  }
}

TEST_F(ProgramStartTest, FifoNamedConfigJsonStartsOnTheBuiltInSettingsAndStaysAFifo) {
  fs::create_directories(program->config_dir());
  const fs::path config_file = program->config_dir() / "config.json";
  // A named pipe takes the place of the settings file, with mode 0600.
  ASSERT_EQ(::mkfifo(config_file.c_str(), 0600), 0);

  const pid_t pid = program->launch({"--autostart"});
  ASSERT_GT(pid, 0);
  // The expected warning names the full path and the pipe, then the fallback to the built-in
  // settings.
  const std::string warning = "读配置失败 " + common::path_to_utf8(config_file) + "：不是普通文件（命名管道）；改用内置设置";
  EXPECT_TRUE(pump_until([&] { return program->log_contains(warning); }, 30s)) << "no warning";
  // The built-in settings want autostart; the repair runs only for them.
  EXPECT_TRUE(pump_until([&] { return program->log_contains("开机自启"); }, 30s)) << "not the built-in settings";
  EXPECT_FALSE(program->wait_exit(pid, 1s).has_value()) << "the program ended";
  // symlink_status checks the entry itself, which must still be a FIFO and not have been replaced.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(config_file)));
  for (const auto& entry : fs::directory_iterator(program->config_dir())) {
    // No entry named config.json.bad-* may appear, so the pipe was not moved aside.
    EXPECT_NE(common::path_to_utf8(entry.path().filename()).rfind("config.json.bad-", 0), 0u) << "moved before any save";
  }
}

}  // namespace
}  // namespace shell_program
