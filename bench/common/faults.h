// The one tally of what went wrong in a bench run. Every fault is printed
// once, with its reason, the moment it is seen, and counted; the bench exits
// non-zero when there was any. A fault is: the program or a child of the
// bench died, exited or was stopped out of turn; a step that did not happen
// within its bound; a tool that could not start, failed, was killed at its
// bound or printed what does not parse; a figure that could not be read; a
// run or round that gave no figure. A figure over a goal is a figure, not a
// fault.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace bench {

// Prints "  FAULT: <what>" (then `details`, as they are) and counts it.
void fault(const std::string& what, const std::string& details = "");
// How many faults were counted so far.
int fault_count();
// Prints the tally and gives the bench's exit status: 0 when there was no
// fault, else 1.
int exit_status();

// Runs a tool with a bound; its result whatever it was. A failure is counted
// as a fault, prefixed with `purpose` ("reading the recording's length").
test_support::ToolRun run_tool_counted(const std::string& purpose, const std::vector<std::string>& argv,
                                       std::chrono::milliseconds limit);
// Its standard output when it ended well; else none, and the fault counted.
std::optional<std::string> tool_output(const std::string& purpose, const std::vector<std::string>& argv,
                                       std::chrono::milliseconds limit);

}  // namespace bench
