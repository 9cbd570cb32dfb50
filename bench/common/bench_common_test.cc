// What every bench's exit status rests on: the bounded tool runner, the rule
// for signalling a process group, the fault tally, the load's start, and
// figures that were not measured.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "cpu_load.h"
#include "faults.h"
#include "figures.h"
#include "support/process_group.h"
#include "support/tool_run.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::run_tool;

// Alive and not a zombie waiting for its reaper.
bool process_runs(pid_t pid) {
  // The command name sits in parentheses and may itself contain ')' or spaces, so the last ')' is
  // searched for; the state letter is two characters after it, as in "1234 (sh) S". A process that
  // was reaped has no file, reads nothing and counts as not running.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] != 'Z';
}

TEST(ToolRunTest, TellsHowTheToolEndedAndWhatItPrinted) {
  struct Case {
    std::vector<std::string> argv;
    bool ok;
    std::string out;
    std::string failure;
  };
  // The cases cover a clean exit, a non-zero exit whose standard error ends up in failure(), a
  // death by signal, and a binary that cannot be found.
  const Case cases[] = {
      {{"sh", "-c", "echo 42"}, true, "42\n", ""},
      {{"sh", "-c", "echo partial; echo 'no such file' >&2; exit 3"}, false, "partial\n",
       "sh exited with code 3: no such file"},
      {{"sh", "-c", "kill -SEGV $$"}, false, "", "sh died: signal 11 (SIGSEGV)"},
      {{"ravlo-no-such-tool"}, false, "", "ravlo-no-such-tool could not start: No such file or directory"},
  };
  for (const auto& c : cases) {
    // Failure messages name each case by its last argument.
    SCOPED_TRACE(c.argv.back());
    const auto run = run_tool(c.argv, 60s);
    EXPECT_EQ(run.ok(), c.ok);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.failure(), c.failure);
  }
}

TEST(ToolRunTest, AToolPastItsBoundIsKilledWithEverythingItStarted) {
  const fs::path pid_file = fs::temp_directory_path() / ("ravlo-tool-run-" + std::to_string(::getpid()));
  // The shell starts a background sleep, writes that sleep's pid to the file and waits for it. The
  // 2 s bound must end the shell and the sleep together.
  const auto run = run_tool({"sh", "-c", "sleep 600 & echo $! > '" + common::path_to_utf8(pid_file) + "'; wait"}, 2s);
  EXPECT_FALSE(run.ok());
  EXPECT_TRUE(run.started);
  EXPECT_TRUE(run.killed_at_bound);
  EXPECT_EQ(run.failure(), "sh was killed after 2 s without ending");
  pid_t sleeper = 0;
  std::ifstream(pid_file) >> sleeper;
  fs::remove(pid_file);
  ASSERT_GT(sleeper, 0);
  // The sleep is not our child, so someone else reaps it; process_runs counts a zombie as ended
  // while the test polls for up to 30 s.
  EXPECT_TRUE(test_support::wait_until(30s, [&] { return !process_runs(sleeper); })) << "its child lives on";
}

TEST(ToolRunTest, WaitingForAChildHasABound) {
  // The child pauses until it gets a signal, so the first bounded wait must time out.
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  // No value means the child still ran when the 200 ms bound passed.
  EXPECT_FALSE(test_support::wait_child(child, 200ms).has_value());
  ::kill(child, SIGTERM);
  // After SIGTERM, the wait reaps the child and reports the signal that ended it.
  const auto end = test_support::wait_child(child, 60s);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->signal, SIGTERM);
}

// A group whose leader was reaped may hold a stranger by the same number:
// only the members that run with our folder in their environment are ended.
TEST(ProcessGroupTest, AfterItsLeaderIsReapedOnlyOurOwnMembersAreKilled) {
  // HOME pointing inside `ours` is what marks a member as ours; the folder itself is never
  // created.
  const fs::path ours = fs::temp_directory_path() / ("ravlo-group-" + std::to_string(::getpid()));
  const std::string own_home = "HOME=" + common::path_to_utf8(ours / "home");
  char* own_env[] = {const_cast<char*>(own_home.c_str()), nullptr};
  char* other_env[] = {const_cast<char*>("HOME=/root"), nullptr};
  int pids_pipe[2] = {-1, -1};
  ASSERT_EQ(::pipe(pids_pipe), 0);
  // The leader starts one member of each environment, says their pids and
  // leaves them in its group.
  const pid_t leader = ::fork();
  // The leader sets its own group, and the parent sets the same group again below, so the group
  // exists whichever of the two runs first.
  if (leader == 0) {
    ::setpgid(0, 0);
    pid_t members[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      // Both members inherit the leader's group. Member 0 gets HOME inside `ours`, and member 1
      // gets HOME=/root.
      members[i] = ::fork();
      if (members[i] == 0) {
        ::execle("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr), i == 0 ? own_env : other_env);
        ::_exit(127);
      }
    }
    // Both pids go out in a single write, and the parent checks that the full size arrived.
    [[maybe_unused]] const ssize_t written = ::write(pids_pipe[1], members, sizeof members);
    ::_exit(0);
  }
  ASSERT_GT(leader, 0);
  ::setpgid(leader, leader);
  ::close(pids_pipe[1]);
  pid_t members[2] = {-1, -1};
  const ssize_t got = ::read(pids_pipe[0], members, sizeof members);
  ::close(pids_pipe[0]);
  // Reaping the leader frees its pid, so the group's number now names a leader that no longer
  // exists.
  ASSERT_TRUE(test_support::wait_child(leader, 60s).has_value());
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof members));
  const pid_t own = members[0];
  const pid_t stranger = members[1];
  // Each has exec'd once its environment is its own.
  ASSERT_TRUE(test_support::wait_until(60s, [&] {
    return test_support::environment_names(own, ours) && !test_support::environment_names(stranger, ours) &&
           process_runs(stranger);
  }));

  // Exactly one process is expected to be signalled: our own member, not the stranger.
  EXPECT_EQ(test_support::kill_group_members_of(leader, ours), 1);
  EXPECT_TRUE(test_support::wait_until(30s, [&] { return !process_runs(own); })) << "our own member lives on";
  EXPECT_TRUE(process_runs(stranger)) << "a process that is not ours was killed";
  ::kill(own, SIGKILL);
  ::kill(stranger, SIGKILL);
}

// The tally is the process's own: each case runs in a fresh process.
TEST(FaultTallyTest, AnyFaultMakesTheExitStatusNonZero) {
  // The threadsafe style runs each death test in a freshly started process, so the tally starts at
  // 0 each time.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(bench::exit_status()), testing::ExitedWithCode(0), "");
  // One direct fault plus the failed tool makes a count of 2, and the good tool adds nothing. Exit
  // code 3 marks a wrong count, so it stays distinct from the expected 1.
  EXPECT_EXIT(
      {
        bench::fault("a step did not happen within its bound");
        const bool failed_tool_gave_nothing = !bench::tool_output("reading a length", {"sh", "-c", "exit 1"}, 60s);
        const bool good_tool_counts_not = bench::tool_output("reading a length", {"sh", "-c", "echo 1.5"}, 60s) == "1.5\n";
        std::exit(failed_tool_gave_nothing && good_tool_counts_not && bench::fault_count() == 2 ? bench::exit_status()
                                                                                               : 3);
      },
      testing::ExitedWithCode(1), "");
}

TEST(FaultTallyTest, ALoadThatCannotRunIsAFaultNotAQuietRun) {
  const fs::path bin = fs::temp_directory_path() / ("ravlo-no-stress-" + std::to_string(::getpid()));
  fs::create_directories(bin);
  // A fake stress-ng that exits with 127 is put first on PATH, so execlp finds it and the load
  // ends within its settle time.
  std::ofstream(bin / "stress-ng") << "#!/bin/sh\nexit 127\n";
  fs::permissions(bin / "stress-ng", fs::perms::owner_all);
  const std::string path = ::getenv("PATH") != nullptr ? ::getenv("PATH") : "";
  ::setenv("PATH", (common::path_to_utf8(bin) + ":" + path).c_str(), 1);
  const int faults_before = bench::fault_count();
  const pid_t load = bench::start_cpu_load();
  ::setenv("PATH", path.c_str(), 1);
  fs::remove_all(bin);
  EXPECT_EQ(load, -1);
  EXPECT_EQ(bench::fault_count(), faults_before + 1);
}

TEST(FiguresTest, WhatWasNotMeasuredIsNoFigure) {
  // The empty case gives none. An odd count gives the sorted middle (3, 1, 2 gives 2). An even
  // count gives the mean of the two middle values (0.4 and 0.6 give 0.5). Division by zero and a
  // missing numerator give none, 3/2 prints as "1.50", and an absent value prints as a dash.
  EXPECT_FALSE(bench::median({}).has_value());
  EXPECT_EQ(bench::median({3.0, 1.0, 2.0}), 2.0);
  EXPECT_EQ(bench::median({0.4, 0.6}), 0.5);
  EXPECT_FALSE(bench::ratio(2.0, 0.0).has_value());
  EXPECT_FALSE(bench::ratio(std::nullopt, 1.0).has_value());
  EXPECT_EQ(bench::shown(bench::ratio(3.0, 2.0)), "1.50");
  EXPECT_EQ(bench::shown(bench::median({})), "–");
}

}  // namespace
