// Runs a tool (ffprobe, ffmpeg, xprop, ...) with a bound: what it printed and
// how it ended, so a tool that fails, hangs or cannot start is told apart
// from one that printed nothing. Also a bounded wait for any child process.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/process_end.h"

namespace test_support {

struct ToolRun {
  std::string name;         // the tool, as the first argument named it
  std::string out;          // its standard output
  std::string err;          // its standard error
  bool started = false;     // false when it could not be run at all
  std::string start_error;  // why not, then
  bool killed_at_bound = false;
  std::chrono::milliseconds limit{0};
  ProcessEnd end;  // how it ended, when it started and was not killed at its bound

  // Started, not killed, and exited with code 0.
  bool ok() const { return started && !killed_at_bound && end.signal == 0 && end.exit_code == 0; }
  // "ffprobe exited with code 1: <its last line of standard error>", "ffmpeg
  // could not start: No such file or directory", "xprop was killed after 30 s";
  // "" when it ended well.
  std::string failure() const;
};

// Runs `argv` (looked up on PATH) in a process group of its own, with
// standard input from /dev/null, and waits for it up to `limit`; past it the
// whole group is killed. The tool's environment is the caller's.
ToolRun run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Waits up to `limit` for the child `pid` to end and reaps it: how it ended,
// or none when it still runs then (it is left running) or is not our child.
// `usage`, when given, gets what the child and its reaped children used.
std::optional<ProcessEnd> wait_child(pid_t pid, std::chrono::milliseconds limit, rusage* usage = nullptr);

// How long a child killed with SIGKILL may take to be reaped.
constexpr std::chrono::seconds kReapLimit{10};

// SIGKILL to the process group `pid` leads, then reaps `pid` within
// kReapLimit: false when it could not be reaped.
bool kill_child_group(pid_t pid);

// How a child that was asked to stop ended.
struct ChildStop {
  enum class Kind { EndedBefore, Ended, Killed } kind = Kind::Killed;
  ProcessEnd end;  // how it ended, unless killed
};
// Stops the child `pid` and its process group: SIGTERM, then a wait up to
// `limit`, past which the group is killed. A child that had ended already is
// only reaped. Whatever of its group is left is killed in every case.
ChildStop stop_child_group(pid_t pid, std::chrono::milliseconds limit);

}  // namespace test_support
