/*
 * Runs the program in its sandbox through start, waits and stop, and treats the program's end as a
 * possible outcome of every wait. start_program counts core-up log lines before starting and waits
 * for a new one plus the optional ready check. wait wraps the injected waiter and polls for the
 * program's end on each check, so a dead program cuts any wait short. end_ keeps the reaped end,
 * and end_reported_ keeps stop from printing an end already printed.
 */
#include "program_watch.h"

#include <signal.h>

#include "faults.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

namespace bench {

namespace {

using namespace std::chrono_literals;

// From the start to the recording core up: far beyond any start seen.
constexpr auto kStartLimit = 60s;
// The program should quit this soon after SIGTERM, whatever the load.
constexpr auto kQuitLimit = 10s;
constexpr const char* kCoreUpLine = "录制内核已启动";

// Counts non-overlapping hits, so "aa" is found twice in "aaaa", not three times.
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

ProgramWatch::ProgramWatch(test_support::ProgramSandbox& sandbox, std::string label, Waiter waiter,
                           std::function<bool()> ready)
    : sandbox_(sandbox), label_(std::move(label)), waiter_(std::move(waiter)), ready_(std::move(ready)) {}

bool ProgramWatch::start() {
  const bool up = start_program();
  if (!up) ++failed_runs_;
  return up;
}

bool ProgramWatch::start_program() {
  // Counted before the start because the log can still hold an earlier program's line, which would
  // otherwise end the wait at once.
  const std::size_t ups_before = count_of(sandbox_.log_text(), kCoreUpLine);
  if (!sandbox_.start()) {
    fault(fmt::format("{}: the program could not be started", label_));
    return false;
  }
  // Clears the previous program's end so the fresh program is not taken for dead.
  end_.reset();
  end_reported_ = false;
  bool core_up = false;
  const Step step = wait(kStartLimit, [&] {
    // Latched so that ready_ is asked only once the core is up, and so the fault can say how far
    // the start got.
    core_up = core_up || count_of(sandbox_.log_text(), kCoreUpLine) > ups_before;
    return core_up && (!ready_ || ready_());
  });
  if (step == Step::ProgramEnded) print_end(fmt::format("{}: while starting", label_));
  if (step == Step::OverLimit) {
    fault(fmt::format("{}: the program was not ready {} s after its start (its recording core {})", label_,
                      kStartLimit.count(), core_up ? "up" : "not up"),
          log_tail(sandbox_));
  }
  return step == Step::Done;
}

Step ProgramWatch::wait(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  // An already ended program returns without calling the waiter.
  if (has_ended()) return Step::ProgramEnded;
  bool program_ended = false;
  const bool held = waiter_(limit, [&] {
    if (done()) return true;
    program_ended = has_ended();
    return program_ended;
  });
  // Checked before `held` because an end also makes the waiter return true.
  if (program_ended) return Step::ProgramEnded;
  return held ? Step::Done : Step::OverLimit;
}

bool ProgramWatch::pass(std::chrono::milliseconds duration) {
  // `done` never holds, so OverLimit means the whole duration passed with the program alive.
  return wait(duration, [] { return false; }) == Step::OverLimit;
}

bool ProgramWatch::fail_run(const std::string& run, const std::string& what, const LogMark& mark) {
  ++failed_runs_;
  // A live program here is stuck, so it is not replaced and the part ends.
  if (!has_ended()) {
    fault(fmt::format("{}: {}", run, what), log_since(sandbox_, mark));
    return false;
  }
  print_end(fmt::format("{}: {}", run, what));
  print(fmt::format("  {}: a fresh program for the runs that follow\n", label_));
  ++fresh_programs_;
  return start_program();
}

void ProgramWatch::stop() {
  if (end_ && end_reported_) return;
  if (has_ended()) {
    ++failed_runs_;
    print_end(fmt::format("{}: before its stop", label_));
    return;
  }
  if (sandbox_.pid() <= 0) return;
  const auto end = sandbox_.stop_within(kQuitLimit);
  if (!end) {
    ++stops_over_bound_;
    fault(fmt::format("{}: the program did not quit within {} s of SIGTERM; its process group was killed", label_,
                      kQuitLimit.count()),
          log_tail(sandbox_));
    return;
  }
  end_ = end;
  end_reported_ = true;
  // A plain exit also lands here, since its signal is not SIGTERM.
  if (end->signal != SIGTERM) {
    ++failed_runs_;
    print_end(fmt::format("{}: on its stop", label_));
  }
}

bool ProgramWatch::has_ended() {
  // Polls only until an end is seen; after that the stored end is kept.
  if (!end_) end_ = sandbox_.poll_end();
  return end_.has_value();
}

void ProgramWatch::print_end(const std::string& when) {
  // Needs end_ set; every caller reaches this only after has_ended returned true.
  fault(fmt::format("{}: the program {}", when, test_support::describe(*end_)), log_tail(sandbox_));
  end_reported_ = true;
}

}  // namespace bench
