/*
 * Runs a tool as a child in its own process group, collects its standard output and error through
 * pipes, and reaps or kills it within one deadline. run_tool polls three pipes (output, error, and
 * one that reports a failed exec) until all close or the deadline passes. It then waits out the
 * remaining time with wait_child and kills the group if the tool has not ended. The group helpers
 * build on the process_group.h state checks, and each one kills what is left of a group before the
 * leader is reaped, while the group number is still held.
 */
#include "support/tool_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <thread>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers point into `texts`, which must outlive them; the null entry ends the list as execvp
// requires.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Trailing line ends are dropped first, so "a\nb\n" gives "b" and "" stays "".
std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// A failed start is checked before a kill at the bound, and that before ok(). The seconds are
// truncated, so a limit of 1500 ms reads "1 s".
std::string ToolRun::failure() const {
  if (!started) return name + " could not start: " + start_error;
  if (killed_at_bound) {
    return name + " was killed after " + std::to_string(limit.count() / 1000) + " s without ending" +
           (not_reaped ? ", and was not reaped within " + std::to_string(kReapLimit.count()) + " s of SIGKILL" : "");
  }
  if (ok()) return "";
  const std::string why = last_line(err);
  return name + " " + describe(end) + (why.empty() ? "" : ": " + why);
}

ToolRun run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ToolRun run;
  run.name = argv.empty() ? "(no tool)" : argv.front();
  run.limit = limit;
  if (argv.empty()) {
    run.start_error = "no command";
    return run;
  }
  std::vector<std::string> texts = argv;
  const std::vector<char*> args = c_strings(texts);
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int exec_pipe[2] = {-1, -1};  // carries exec's errno; closed by a successful exec
  // O_CLOEXEC makes a successful exec close exec_pipe, so the parent reads end-of-file. It also
  // keeps these pipes out of children forked by other threads.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    run.start_error = ::strerror(errno);
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &exec_pipe[0], &exec_pipe[1]}) close_fd(*fd);
    return run;
  }
  // The bound covers the start too: an exec from a hung share never returns.
  const auto deadline = Clock::now() + limit;
  // Only async-signal-safe calls between fork and exec: the caller may run threads.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execvp(args[0], args.data());
    // errno is kept before write can change it.
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(exec_pipe[1], &error, sizeof error);
    ::_exit(127);
  }
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(exec_pipe[1]);
  // The write ends are closed before this check, so every path leaves only the read ends to close.
  if (pid < 0) {
    run.start_error = ::strerror(errno);
    for (int* fd : {&out_pipe[0], &err_pipe[0], &exec_pipe[0]}) close_fd(*fd);
    return run;
  }
  ::setpgid(pid, pid);  // before any kill, whichever of the two runs first

  int exec_error = 0;
  bool exec_failed = false;
  std::array<char, 4096> buffer{};
  int* const fds_read[3] = {&out_pipe[0], &err_pipe[0], &exec_pipe[0]};
  // Each pipe is closed on end-of-file or a read error, which ends the loop. The deadline ends it
  // too.
  while (out_pipe[0] >= 0 || err_pipe[0] >= 0 || exec_pipe[0] >= 0) {
    const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left_ms <= 0) break;
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {exec_pipe[0], POLLIN, 0}};
    // Waits at most 1 s at a time. poll skips entries whose fd is negative, so closed pipes stay
    // in the array.
    const int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(left_ms, 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (i == 2) {
        // The errno of a failed exec, or nothing: the exec closed the pipe.
        const ssize_t got = ::read(fds[i].fd, &exec_error, sizeof exec_error);
        if (got < 0 && errno == EINTR) continue;
        // All four bytes arrived means exec failed with that errno. End-of-file with no bytes
        // means the exec succeeded.
        exec_failed = got == static_cast<ssize_t>(sizeof exec_error);
        close_fd(exec_pipe[0]);
        continue;
      }
      const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        (i == 0 ? run.out : run.err).append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close_fd(*fds_read[i]);
      }
    }
  }
  // Still open means the deadline passed before the exec either succeeded or failed.
  const bool exec_unsettled = exec_pipe[0] >= 0;
  for (int* fd : fds_read) close_fd(*fd);
  // All pipes closed: the tool is ending (or handed them on to a child that
  // still runs, which the bound covers too).
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The same deadline bounds the reap; if it has already passed, only one non-blocking check is
  // made.
  const auto ended = wait_child(pid, std::max(left, std::chrono::milliseconds(0)));
  if (!ended) run.not_reaped = !kill_child_group(pid);
  if (exec_failed) {
    run.start_error = ::strerror(exec_error);
    return run;
  }
  // A tool stuck in exec counts as never started, not as killed at the bound.
  if (exec_unsettled) {
    run.start_error = "still starting after " + std::to_string(limit.count() / 1000) + " s; killed" +
                      (run.not_reaped ? ", and not reaped within " + std::to_string(kReapLimit.count()) + " s" : "");
    return run;
  }
  run.started = true;
  if (ended) {
    run.end = *ended;
  } else {
    run.killed_at_bound = true;
  }
  return run;
}

// Polls wait4 with WNOHANG every 20 ms, so a limit of 0 checks exactly once.
std::optional<ProcessEnd> wait_child(pid_t pid, std::chrono::milliseconds limit, rusage* usage) {
  if (pid <= 0) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t got = ::wait4(pid, &status, WNOHANG, usage);
    if (got == pid) return process_end(status);
    // ECHILD, among other errors, ends the wait at once rather than at the deadline.
    if (got < 0 && errno != EINTR) return std::nullopt;  // not our child, or reaped already
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<ProcessEnd> wait_child_and_group(pid_t pid, std::chrono::milliseconds limit) {
  if (await_child_end(pid, limit) != ChildState::Ended) return std::nullopt;
  // Ended but not reaped: the number of its group is still ours.
  signal_child_group(pid, SIGKILL);
  // The child has ended, so a zero wait is enough to reap it.
  return wait_child(pid, std::chrono::milliseconds(0));
}

bool kill_child_group(pid_t pid) {
  if (!signal_child_group(pid, SIGKILL)) return false;
  return wait_child(pid, kReapLimit).has_value();
}

// A running child gets SIGTERM and `limit`. One that has already ended gets a zero wait and
// reports EndedBefore. If neither wait reaps it, the group is killed.
ChildStop stop_child_group(pid_t pid, std::chrono::milliseconds limit) {
  using Kind = ChildStop::Kind;
  const ChildState state = child_state(pid);
  if (state == ChildState::NotOurs) return {Kind::NotAChild, {}};
  if (state == ChildState::Running) signal_child_group(pid, SIGTERM);
  const auto end = wait_child_and_group(pid, state == ChildState::Running ? limit : std::chrono::milliseconds(0));
  if (end) return {state == ChildState::Running ? Kind::Ended : Kind::EndedBefore, *end};
  return {kill_child_group(pid) ? Kind::Killed : Kind::NotReaped, {}};
}

}  // namespace test_support
