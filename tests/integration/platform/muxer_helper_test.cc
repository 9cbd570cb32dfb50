// Ending a stuck muxer helper with real processes: copies of sleep named as
// the helper (or not), each holding a descriptor on a work folder as the
// helper inherits the folder's lock. Only the helper on that folder is ever
// signalled.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.h"
#include "platform/platform.h"
#include "support/proc_entries.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string state_of(pid_t pid) {
  for (const auto& entry : test_support::proc_entries("/proc")) {
    if (entry.id == std::to_string(pid)) return entry.state;
  }
  return "";
}

bool alive(pid_t pid) {
  const std::string state = state_of(pid);
  return !state.empty() && state != "Z";
}

bool holds(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code link_error;
    if (fs::read_symlink(it->path(), link_error) == folder) return true;
  }
  return false;
}

bool runs(pid_t pid, const fs::path& exe) {
  std::error_code ec;
  return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec) == exe;
}

class MuxerHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.path();
    fs::create_directories(root / "bin");
    fs::copy_file("/bin/sleep", helper_exe);
    fs::copy_file("/bin/sleep", other_exe);
    for (const char* name : {"1", "2"}) fs::create_directories(root / name);
  }
  void TearDown() override {
    for (pid_t pid : started) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    for (pid_t pid : orphans) {
      if (alive(pid)) ::kill(pid, SIGKILL);
    }
  }

  static void exec_holding(const fs::path& exe, const fs::path& folder) {
    // Not close-on-exec: kept across exec, as the helper keeps the lock.
    if (::open(folder.c_str(), O_RDONLY | O_DIRECTORY) < 0) ::_exit(126);
    ::execl(exe.c_str(), exe.c_str(), "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }

  // A child of ours running `exe` with a descriptor on `folder`.
  pid_t start(const fs::path& exe, const fs::path& folder) {
    const pid_t pid = ::fork();
    if (pid == 0) exec_holding(exe, folder);
    started.push_back(pid);
    EXPECT_TRUE(wait_until(20s, [&] { return runs(pid, exe) && holds(pid, folder); }));
    return pid;
  }

  // The same, orphaned: its parent ends right after starting it.
  pid_t start_orphan(const fs::path& exe, const fs::path& folder) {
    int pipe_fds[2] = {-1, -1};
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const pid_t parent = ::fork();
    if (parent == 0) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        exec_holding(exe, folder);
      }
      (void)!::write(pipe_fds[1], &child, sizeof child);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    pid_t orphan = -1;
    EXPECT_EQ(::read(pipe_fds[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
    ::close(pipe_fds[0]);
    ::waitpid(parent, nullptr, 0);
    orphans.push_back(orphan);
    EXPECT_TRUE(wait_until(20s, [&] { return runs(orphan, exe) && holds(orphan, folder); }));
    return orphan;
  }

  static int end_signal(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSIGNALED(status)) return 0;
    return WTERMSIG(status);
  }

  test_support::TempFolder temp{"ravlo-muxer-helper"};
  fs::path root;
  fs::path helper_exe = temp.path() / "bin" / std::string(platform::kMuxerHelperName);
  fs::path other_exe = temp.path() / "bin" / "not-the-muxer";
  std::vector<pid_t> started;
  std::vector<pid_t> orphans;
};

TEST_F(MuxerHelperTest, OnlyOurOwnHelperOnTheFolderIsEnded) {
  const fs::path folder = root / "1";
  const pid_t helper = start(helper_exe, folder);
  const pid_t bystander = start(other_exe, folder);
  const pid_t elsewhere = start(helper_exe, root / "2");
  const pid_t not_ours = start_orphan(helper_exe, folder);

  auto ended = platform::end_own_muxer_helper(folder, 5s);
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(ended.value(), 1);
  EXPECT_EQ(end_signal(helper), SIGTERM);
  started.erase(started.begin());
  EXPECT_TRUE(alive(bystander)) << "another program on the folder was signalled";
  EXPECT_TRUE(alive(elsewhere)) << "a helper of another folder was signalled";
  EXPECT_TRUE(alive(not_ours)) << "a helper that is not our descendant was signalled";

  // A stopped helper keeps SIGTERM pending: SIGKILL ends it.
  const pid_t stopped = start(helper_exe, folder);
  ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
  ASSERT_TRUE(wait_until(20s, [&] { return state_of(stopped) == "T"; }));
  ended = platform::end_own_muxer_helper(folder, 200ms);
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(ended.value(), 1);
  EXPECT_EQ(end_signal(stopped), SIGKILL);
  started.pop_back();

  // None left: nothing to end.
  ended = platform::end_own_muxer_helper(folder, 200ms);
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(ended.value(), 0);
}

TEST_F(MuxerHelperTest, AnOrphanedHelperIsEndedOnlyWhenItAloneHoldsTheFolderAndIsStuck) {
  const platform::OrphanWatch watch{300ms, 20s, 1s};
  const fs::path folder = root / "1";
  std::ofstream(folder / "rec.mp4") << "fragment";

  // Ours and alive above it: not an orphan.
  const pid_t child = start(helper_exe, folder);
  auto freed = platform::free_orphaned_work_folder(folder, watch);
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_FALSE(freed.value());
  EXPECT_TRUE(alive(child));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  started.clear();

  // Another program holds the folder too.
  const pid_t orphan = start_orphan(helper_exe, folder);
  const pid_t bystander = start(other_exe, folder);
  freed = platform::free_orphaned_work_folder(folder, watch);
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_FALSE(freed.value());
  EXPECT_TRUE(alive(orphan));
  EXPECT_TRUE(alive(bystander));
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
  started.clear();

  // Alone, running, its file no longer growing: ended.
  freed = platform::free_orphaned_work_folder(folder, watch);
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_TRUE(freed.value());
  EXPECT_TRUE(wait_until(20s, [&] { return !alive(orphan); }));

  // Alone and stopped: ended at once.
  const pid_t stopped = start_orphan(helper_exe, folder);
  ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
  ASSERT_TRUE(wait_until(20s, [&] { return state_of(stopped) == "T"; }));
  freed = platform::free_orphaned_work_folder(folder, watch);
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_TRUE(freed.value());
  EXPECT_TRUE(wait_until(20s, [&] { return !alive(stopped); }));
}

}  // namespace
