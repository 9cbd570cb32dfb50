// Runs a tool (ffprobe, ffmpeg, xprop, ...) with a bound: what it printed and
// how it ended, so a tool that fails, hangs or cannot start is told apart
// from one that printed nothing. Also a bounded wait for any child process,
// and the stop of a child's process group by process_group.h's rule.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/process_end.h"
#include "support/process_group.h"

namespace test_support {

struct ToolRun {
  std::string name;         // the tool, as the first argument named it
  std::string out;          // its standard output
  std::string err;          // its standard error
  bool started = false;     // false when it could not be run at all
  std::string start_error;  // why not, then
  bool killed_at_bound = false;
  bool not_reaped = false;  // killed at its bound and still not reaped kReapLimit later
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
// standard input from /dev/null, and waits for it up to `limit`, its start
// included; past it the whole group is killed. The tool's environment is the
// caller's.
ToolRun run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Waits up to `limit` for the child `pid` to end and reaps it: how it ended,
// or none when it still runs then (it is left running) or is not our child.
// `usage`, when given, gets what the child and its reaped children used.
std::optional<ProcessEnd> wait_child(pid_t pid, std::chrono::milliseconds limit, rusage* usage = nullptr);

// Waits up to `limit` for the child `pid`, which leads a process group, to
// end; once it has, SIGKILL to whatever of its group outlived it, and only
// then is it reaped: how it ended. None when it still runs after `limit`
// (left running, its group untouched) or is not our child.
std::optional<ProcessEnd> wait_child_and_group(pid_t pid, std::chrono::milliseconds limit);

// SIGKILL to the process group the child `pid` leads, then reaps `pid`
// within kReapLimit: false when it could not be reaped, or is no child of
// ours left to reap (nothing is signalled then).
bool kill_child_group(pid_t pid);

// How a child that was asked to stop ended.
struct ChildStop {
  enum class Kind {
    EndedBefore,  // had ended before the stop
    Ended,        // within the bound after SIGTERM
    Killed,       // past the bound, with its group, and reaped
    NotReaped,    // killed past the bound, still not reaped kReapLimit later
    NotAChild,    // no child of ours to stop (a pid not positive, one reaped): nothing signalled
  } kind = Kind::NotAChild;
  ProcessEnd end;  // how it ended, when it ended
};
// Stops the child `pid` and its process group: SIGTERM, then a wait up to
// `limit`, past which the group is killed. A child that had ended already is
// only reaped. Whatever of its group is left is killed before its reap in
// every case.
ChildStop stop_child_group(pid_t pid, std::chrono::milliseconds limit);

}  // namespace test_support
