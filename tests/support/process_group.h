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
#include "support/proc_entries.h"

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
  auto in_group = [group](pid_t pid) {
    const auto entry = proc_entry_of(pid);
    return entry && entry->group == group;
  };
  int killed = 0;
  for (const ProcEntry& entry : proc_entries("/proc")) {
    // (/proc's "self" and "thread-self" name this process again.)
    const bool numbered = std::all_of(entry.id.begin(), entry.id.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!numbered || entry.group != group) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(entry.id));
    // (The C library's wrappers lack C linkage in its header.)
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) continue;
    // Read after the pidfd was opened: a signal through it that arrives
    // proves the process it reached is the one read here.
    if (in_group(pid) && environment_names(pid, folder) &&
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
      ++killed;
    }
    ::close(pidfd);
  }
  return killed;
}

}  // namespace test_support
