/*
 * Starts stress-ng in a process group of its own, checks a second later that it still runs, and
 * then hands its pid to the bench. stop_cpu_load ends the whole group within a bound. A load that
 * could not start, ended early, or would not stop is reported through fault(), which turns the
 * exit status to 1 instead of leaving a quiet run without load.
 */
#include "cpu_load.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "faults.h"
#include "support/tool_run.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

// stress-ng leaves at once when it cannot run; one that still runs this long
// after its start is loading the machine.
constexpr auto kSettle = 1s;
constexpr auto kStopLimit = 10s;

}  // namespace

pid_t start_cpu_load() {
  const std::string cores = std::to_string(std::thread::hardware_concurrency());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execlp("stress-ng", "stress-ng", "--cpu", cores.c_str(), "--quiet", static_cast<char*>(nullptr));
    // Exit code 127 on a failed exec matches the shell's not-found code, and the check below turns
    // it into "(not installed?)". _Exit skips the flushing of stdio buffers copied from the
    // parent.
    std::_Exit(127);
  }
  if (pid < 0) {
    fault("the load (stress-ng) could not be started: fork failed");
    return -1;
  }
  ::setpgid(pid, pid);  // before the first kill, whichever runs first
  // A value means the child ended within kSettle; no value means it still runs.
  if (const auto end = test_support::wait_child_and_group(pid, kSettle)) {
    fault("the load (stress-ng --cpu " + cores + ") " + test_support::describe(*end) +
          (end->exit_code == 127 ? " (not installed?)" : "") + " at its start: no run goes without it");
    return -1;
  }
  return pid;
}

void stop_cpu_load(pid_t pid) {
  // The -1 from a failed start is ignored, so callers can pass the pid on unchanged.
  if (pid <= 0) return;
  const auto stop = test_support::stop_child_group(pid, kStopLimit);
  using Kind = test_support::ChildStop::Kind;
  // The four kinds handled here are faults. Any other kind passes silently.
  if (stop.kind == Kind::EndedBefore) {
    fault("the load (stress-ng) " + test_support::describe(stop.end) + " before the bench ended it");
  } else if (stop.kind == Kind::Killed) {
    fault("the load (stress-ng) did not end within 10 s of SIGTERM and was killed");
  } else if (stop.kind == Kind::NotReaped) {
    fault(fmt::format("the load (stress-ng) did not end within 10 s of SIGTERM, was killed and was not reaped "
                      "within {} s",
                      test_support::kReapLimit.count()));
  } else if (stop.kind == Kind::NotAChild) {
    fault(fmt::format("the load (pid {}) was no child of the bench left to stop; nothing was signalled", pid));
  }
}

}  // namespace bench
