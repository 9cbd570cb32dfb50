/*
 * Keeps one process-wide fault count under a mutex, so any thread of a bench can report a fault,
 * and prints and flushes each one at once. exit_status reads the count at the end.
 * run_tool_counted and tool_output wrap test_support::run_tool, so a failed tool becomes a counted
 * fault.
 */
#include "faults.h"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

namespace bench {

namespace {

std::mutex tally_mutex;
int tally = 0;

}  // namespace

void fault(const std::string& what, const std::string& details) {
  std::lock_guard lock(tally_mutex);
  ++tally;
  std::fputs(fmt::format("  FAULT: {}\n{}", what, details).c_str(), stdout);
  // Details are printed as given. A newline is added only when they lack one.
  if (!details.empty() && details.back() != '\n') std::fputc('\n', stdout);
  // Flushing puts the line out before any later output from child processes.
  std::fflush(stdout);
}

int fault_count() {
  std::lock_guard lock(tally_mutex);
  return tally;
}

int exit_status() {
  const int count = fault_count();
  if (count == 0) {
    std::puts("faults: none");
  } else {
    std::printf("faults: %d (each printed above with \"FAULT:\"); exit status 1\n", count);
  }
  std::fflush(stdout);
  // Any count above zero gives 1, whatever its size.
  return count == 0 ? 0 : 1;
}

test_support::ToolRun run_tool_counted(const std::string& purpose, const std::vector<std::string>& argv,
                                       std::chrono::milliseconds limit) {
  test_support::ToolRun run = test_support::run_tool(argv, limit);
  if (!run.ok()) fault(fmt::format("{}: {}", purpose, run.failure()));
  return run;
}

std::optional<std::string> tool_output(const std::string& purpose, const std::vector<std::string>& argv,
                                       std::chrono::milliseconds limit) {
  test_support::ToolRun run = run_tool_counted(purpose, argv, limit);
  if (!run.ok()) return std::nullopt;
  return std::move(run.out);
}

}  // namespace bench
