// The one rule by which tests and benches signal a process group they made.
// A group's number is held only while some process is in it: once the
// leader is reaped and its members are gone, the kernel may give the number
// to any new process, which may lead a group of its own (a shell job, a
// service; any user's when the tests run as root). So a group is signalled
// whole only while its leader is a child of ours not yet reaped (running, or
// ended and waiting for its reaper): its number is held then. A child's end
// is therefore seen without reaping it, its group killed, and only then is it
// reaped. After the reap, only members that show they are ours are signalled,
// each by itself: those whose environment names a folder of ours.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "common/path_text.h"

namespace test_support {

// How long a child killed with SIGKILL may take to be reaped.
constexpr std::chrono::seconds kReapLimit{10};

enum class ChildState { Running, Ended, NotOurs };

// Whether `pid` is a child of ours that still runs, or has ended and waits
// to be reaped; never reaps it. NotOurs for a pid that is no child of ours,
// was reaped already or is not positive.
inline ChildState child_state(pid_t pid) {
  if (pid <= 0) return ChildState::NotOurs;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == pid ? ChildState::Ended : ChildState::Running;
    }
    if (errno != EINTR) return ChildState::NotOurs;
  }
}

// Waits up to `limit` for the child `pid` to end, without reaping it: its
// state then.
inline ChildState await_child_end(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const ChildState state = child_state(pid);
    if (state != ChildState::Running || std::chrono::steady_clock::now() >= deadline) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// `signal` to the process group the child `pid` leads, and to `pid` itself
// (in case it had not made its group yet), while it is a child of ours not
// yet reaped; false, nothing signalled, when it is not.
inline bool signal_child_group(pid_t pid, int signal) {
  if (child_state(pid) == ChildState::NotOurs) return false;
  ::kill(-pid, signal);
  ::kill(pid, signal);
  return true;
}

// The process group of `pid` as /proc gives it; -1 when it is gone.
inline pid_t process_group_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  pid_t group = -1;
  rest >> state >> parent >> group;
  return rest ? group : -1;
}

// Whether a variable of `pid`'s environment is `folder` or a path under it.
inline bool environment_names(pid_t pid, const std::filesystem::path& folder) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string variables((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string named = common::path_to_utf8(folder.lexically_normal());
  if (named.empty() || named == "/") return false;
  std::istringstream entries(variables);
  std::string entry;
  while (std::getline(entries, entry, '\0')) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos) continue;
    const std::string value = entry.substr(equals + 1);
    if (value == named || value.rfind(named + "/", 0) == 0) return true;
  }
  return false;
}

// SIGKILL to each process of the group `group` whose environment names
// `folder`, each by itself; the rest of the group is left alone. Each is
// signalled through a pidfd opened before it was looked at, so the signal
// reaches the very process that was checked or none. How many were killed.
inline int kill_group_members_of(pid_t group, const std::filesystem::path& folder) {
  if (group <= 0) return 0;
  int killed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = common::path_to_utf8(it->path().filename());
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (process_group_of(pid) != group) continue;
    // (The C library's wrappers lack C linkage in its header.)
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) continue;
    // Read after the pidfd was opened: a signal through it that arrives
    // proves the process it reached is the one read here.
    if (process_group_of(pid) == group && environment_names(pid, folder) &&
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
      ++killed;
    }
    ::close(pidfd);
  }
  return killed;
}

}  // namespace test_support
