/*
 * Checks the platform process snapshot against real children, which are copies of /bin/sleep under
 * chosen file names or argv[0] values started with posix_spawn. A child looks different between
 * fork and exec, so each test first waits with exe_of until the snapshot shows the expected name.
 * It then asks snapshot_processes, pids_by_exe or matching_processes about that child. Child kills
 * and reaps its process on scope exit, and the fixture makes a temporary folder per test process
 * and removes it afterwards. The cases are a name longer than comm holds, a Windows path in
 * argv[0], a zombie, another user's process and the test binary itself.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "platform/platform.h"
#include "platform_test_desktop.h"

// The parent's environment, passed unchanged to every spawned child.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Runs `program` under the given argv[0]; stops and reaps it at the end.
class Child {
 public:
  // argv[0] is `argv0`, which may differ from the file that runs; the single argument "30" keeps
  // sleep alive well past any wait in these tests.
  Child(const fs::path& program, const std::string& argv0) {
    std::string arg0 = argv0;
    std::string seconds = "30";
    // posix_spawn takes non-const char*, so the strings are copied into locals that live through
    // the call.
    char* argv[] = {arg0.data(), seconds.data(), nullptr};
    // On failure pid_ goes back to 0, which tests reject with ASSERT_GT and the destructor skips.
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  // SIGKILL followed by a blocking waitpid, so no process or zombie outlives the test.
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// Only the first line, without its newline: /proc comm is one line, and cmdline, separated by NULs
// rather than newlines, comes back whole. Empty when the file cannot be opened.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform_test::in_test_desktop()) GTEST_SKIP() << "needs the private desktop (scripts/testenv.sh)";
    // The pid in the name keeps concurrent test processes out of each other's folders.
    folder = fs::temp_directory_path() / fs::path("ravlo-proc-" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // The snapshot's name for `pid`, waiting for `expected` while the child is
  // still between fork and exec (it shows other names on the way).
  static std::string exe_of(std::uint32_t pid, const std::string& expected) {
    std::string exe;
    // The last name seen is returned whether or not it matched, so a failing EXPECT_EQ prints what
    // the snapshot really held, or an empty string if the pid never appeared.
    platform_test::eventually([&] {
      const auto snapshot = platform::snapshot_processes();
      if (!snapshot.ok()) return false;
      for (const auto& p : *snapshot) {
        if (p.pid == pid) exe = p.exe;
      }
      return exe == expected;
    });
    return exe;
  }

  fs::path folder;
};

TEST_F(Processes, FindsALongGameNameThatCommCuts) {
  // A 28-character name, while comm stores only 15 characters, so only the snapshot can show the
  // full name.
  const fs::path game = folder / "Game Name-Win64-Shipping.exe";
  fs::copy_file("/bin/sleep", game);
  // Owner read, write and execute, so the copy can be run.
  fs::permissions(game, fs::perms::owner_all);
  Child child(game, common::path_to_utf8(game));
  ASSERT_GT(child.pid(), 0);

  const auto pid = static_cast<std::uint32_t>(child.pid());
  EXPECT_EQ(exe_of(pid, "Game Name-Win64-Shipping.exe"), "Game Name-Win64-Shipping.exe");
  // "Game Name-Win64" is exactly the first 15 characters of the file name.
  EXPECT_EQ(read_text(fs::path("/proc") / std::to_string(pid) / "comm"), "Game Name-Win64") << "comm is cut";

  const auto snapshot = platform::snapshot_processes();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  // The lookup is expected to ignore case: the upper-case extension and lower-case words still
  // find the one pid.
  EXPECT_EQ(platform::pids_by_exe(*snapshot, "game name-win64-shipping.EXE"), std::vector<std::uint32_t>{pid});
  // Of the two names only the second is running, so exactly one match is expected.
  const auto matched = platform::matching_processes(*snapshot, {"VALORANT-Win64-Shipping.exe",
                                                                "Game Name-Win64-Shipping.exe"});
  ASSERT_EQ(matched.size(), 1u);
  EXPECT_EQ(matched[0].pid, pid);
}

TEST_F(Processes, WindowsPathInArgv0GivesTheExeName) {
  // The file that runs is /bin/sleep; only argv[0] carries the name, and the expected name is what
  // follows its last backslash.
  Child child("/bin/sleep", "C:\\Riot Games\\VALORANT\\live\\VALORANT-Win64-Shipping.exe");
  ASSERT_GT(child.pid(), 0);
  EXPECT_EQ(exe_of(static_cast<std::uint32_t>(child.pid()), "VALORANT-Win64-Shipping.exe"),
            "VALORANT-Win64-Shipping.exe");
}

// Whether the snapshot has an entry for `pid`; false also when the snapshot fails.
bool listed(std::uint32_t pid) {
  const auto snapshot = platform::snapshot_processes();
  if (!snapshot.ok()) return false;
  for (const auto& p : *snapshot) {
    if (p.pid == pid) return true;
  }
  return false;
}

std::string proc_state(pid_t pid) {
  // The line reads "pid (comm) state ...", and comm may itself hold spaces or ')', so the last ')'
  // is used and the state letter sits two characters after it. For "1234 (zgame.exe) Z" the ')' is
  // at index 15 and 'Z' at 17. Empty when the file is unreadable or too short.
  const std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? std::string() : stat.substr(close + 2, 1);
}

TEST_F(Processes, AGameThatExitedIsNotRunningWhileItsParentHasNotReapedIt) {
  const fs::path game = folder / "zgame.exe";  // short enough for comm to hold all of it
  fs::copy_file("/bin/sleep", game);
  fs::permissions(game, fs::perms::owner_all);
  std::string arg0 = common::path_to_utf8(game);
  // Sleeps two seconds and exits; it is not reaped until the waitpid at the end, so it stays a
  // zombie in between.
  std::string seconds = "2";
  char* argv[] = {arg0.data(), seconds.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, game.c_str(), nullptr, nullptr, argv, environ), 0);
  EXPECT_EQ(exe_of(static_cast<std::uint32_t>(pid), "zgame.exe"), "zgame.exe") << "named while it runs";

  // State Z: exited but still present in /proc with its name, which the snapshot must still leave
  // out.
  ASSERT_TRUE(platform_test::eventually([&] { return proc_state(pid) == "Z"; })) << "never became a zombie";
  EXPECT_EQ(read_text(fs::path("/proc") / std::to_string(pid) / "comm"), "zgame.exe") << "its name is still there";
  EXPECT_FALSE(listed(static_cast<std::uint32_t>(pid))) << "a zombie counts as running";
  const auto snapshot = platform::snapshot_processes();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_TRUE(platform::pids_by_exe(*snapshot, "zgame.exe").empty());
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST_F(Processes, AGameOfAnotherUserIsNotListed) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process under another uid needs root";
  const fs::path game = folder / "Other User Game.exe";
  fs::copy_file("/bin/sleep", game);
  // Group and others get read and execute on the folder and on the game so that the other uid can
  // reach and run it.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(game, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // Ours, under the same name: listed, so the other one is left out for its owner alone.
  Child ours(game, common::path_to_utf8(game));
  ASSERT_GT(ours.pid(), 0);
  // setpriv switches to another uid and gid, drops supplementary groups, then runs the game with
  // the argument "30".
  std::string setpriv = "/usr/bin/setpriv";
  std::string reuid = "--reuid=65534";
  std::string regid = "--regid=65534";
  std::string clear = "--clear-groups";
  std::string program = common::path_to_utf8(game);
  std::string seconds = "30";
  char* argv[] = {setpriv.data(), reuid.data(), regid.data(), clear.data(), program.data(), seconds.data(), nullptr};
  pid_t other = 0;
  // Skipped when setpriv is missing or cannot be spawned; `ours` is still reaped by its
  // destructor.
  if (!fs::exists(setpriv) || posix_spawn(&other, setpriv.c_str(), nullptr, nullptr, argv, environ) != 0) {
    GTEST_SKIP() << "no setpriv to start a process under another uid";
  }
  // setpriv execs the game in place once it has changed its uid.
  const bool started = platform_test::eventually([&] {
    const std::string cmdline = read_text(fs::path("/proc") / std::to_string(other) / "cmdline");
    // cmdline starts with the game's path only once exec has replaced setpriv.
    return cmdline.rfind(common::path_to_utf8(game), 0) == 0;
  });
  EXPECT_TRUE(started);
  EXPECT_EQ(exe_of(static_cast<std::uint32_t>(ours.pid()), "Other User Game.exe"), "Other User Game.exe");
  EXPECT_FALSE(listed(static_cast<std::uint32_t>(other))) << "another user's game is not ours to record";
  const auto snapshot = platform::snapshot_processes();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  // Only our own pid is expected under the shared name.
  EXPECT_EQ(platform::pids_by_exe(*snapshot, "Other User Game.exe"),
            std::vector<std::uint32_t>{static_cast<std::uint32_t>(ours.pid())});
  ::kill(other, SIGKILL);
  int status = 0;
  ::waitpid(other, &status, 0);
}

TEST_F(Processes, SnapshotNamesThisProcess) {
  const auto snapshot = platform::snapshot_processes();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  bool self = false;
  // Every entry must carry a name, and this process is expected under its binary's file name.
  for (const auto& p : *snapshot) {
    EXPECT_FALSE(p.exe.empty()) << p.pid;
    if (p.pid == static_cast<std::uint32_t>(::getpid())) self = p.exe == "platform_integration_test";
  }
  EXPECT_TRUE(self);
}

}  // namespace
