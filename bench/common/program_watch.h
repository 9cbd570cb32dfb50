// Watches the program a bench runs through every step of a part: a wait
// ends at once when the program has died or exited, the run then fails with
// how it ended and its log's tail, and a fresh program takes its place. A
// stop that needs more than its bound is printed. Each is a fault of the
// bench's one tally (faults.h), which its exit status comes from.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "program_log.h"
#include "support/program_run.h"

namespace bench {

// Waits until a condition holds or the limit has passed; a bench that serves
// D-Bus runs its main loop meanwhile.
using Waiter = std::function<bool(std::chrono::milliseconds, const std::function<bool()>&)>;

enum class Step { Done, OverLimit, ProgramEnded };

class ProgramWatch {
 public:
  // `label` names the part in what it prints. A part that needs more of the
  // program than its recording core before a run (its tray item, say) names
  // it in `ready`.
  ProgramWatch(test_support::ProgramSandbox& sandbox, std::string label, Waiter waiter,
               std::function<bool()> ready = {});

  // Starts the program and waits until its recording core is up and it is
  // ready; a start that fails is printed and counted.
  bool start();
  // Waits for `done` within `limit`, or until the program ends.
  Step wait(std::chrono::milliseconds limit, const std::function<bool()>& done);
  // Lets `duration` pass; false when the program ended meanwhile.
  bool pass(std::chrono::milliseconds duration);
  // Whether the program has ended (it is reaped then); never waits.
  bool has_ended();

  // Prints and counts a failed run. When the program has ended, how it ended
  // and its log's tail, then a fresh program: true when that one came up and
  // the part goes on. Else `what` with what the program logged since `mark`:
  // it still runs but is stuck, and the part ends (false).
  bool fail_run(const std::string& run, const std::string& what, const LogMark& mark);
  // SIGTERM, then SIGKILL after the bound: a stop past it, or an end other
  // than by SIGTERM, is printed and counted.
  void stop();

  int failed_runs() const { return failed_runs_; }
  int stops_over_bound() const { return stops_over_bound_; }
  // Failed runs and stops past their bound, for a part's own summary (each
  // is in the bench's tally already).
  int faults() const { return failed_runs_ + stops_over_bound_; }
  int fresh_programs() const { return fresh_programs_; }  // each after a program's end

 private:
  bool start_program();
  void print_end(const std::string& when);

  test_support::ProgramSandbox& sandbox_;
  std::string label_;
  Waiter waiter_;
  std::function<bool()> ready_;
  std::optional<test_support::ProcessEnd> end_;
  bool end_reported_ = false;
  int failed_runs_ = 0;
  int stops_over_bound_ = 0;
  int fresh_programs_ = 0;
};

}  // namespace bench
