// Start-up and idle memory of the real program. Run it on a desktop (for
// example: scripts/testenv.sh build/bin/shell_bench); it prints, it does
// not judge a figure. A program that dies or exits, a second launch that
// does not hand over and exit with 0, or a stop over its bound is printed
// with how it ended and the log's tail, and the bench exits 1.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "integration/shell/screen.h"
#include "proc_tree.h"
#include "program_log.h"
#include "program_watch.h"
#include "support/dbus_standins.h"
#include "support/program_run.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Proportional memory of the process tree (pages shared between its
// processes count once), and of the program alone.
long tree_pss_kib(pid_t root) { return bench::total_pss_kib(bench::tree_pss(root)); }
long own_pss_kib(pid_t root) {
  const auto tree = bench::tree_pss(root);
  return tree.empty() ? 0 : tree.front().pss_kib;
}

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One run: the program started and its settings window opened through a
// second launch. False when a launch went wrong; the program's own end is
// for its watch to tell.
bool measure_run(int run, test_support::ProgramSandbox& program, bench::ProgramWatch& watch,
                 testing_support::TrayHost& host, shell_program::Screen& screen) {
  const auto start = Clock::now();
  if (!program.start()) {
    std::printf("run %d: the program could not be started\n", run);
    return false;
  }
  const bench::Step tray = watch.wait(30s, [&] { return !host.items.empty(); });
  if (tray == bench::Step::ProgramEnded) return true;
  const long long tray_ms = ms_since(start);
  if (!watch.pass(3s)) return true;
  const long idle_kib = tree_pss_kib(program.pid());
  const long idle_main_kib = own_pss_kib(program.pid());

  // The settings window, opened through a second launch.
  const auto open = Clock::now();
  const pid_t second = program.launch({});
  const auto second_end = second > 0 ? program.wait_end(second, 15s) : std::nullopt;
  if (!second_end || second_end->signal != 0 || second_end->exit_code != 0) {
    std::printf("run %d: the second launch %s\n%s", run,
                second <= 0                ? "could not be started"
                : second_end.has_value() ? test_support::describe(*second_end).c_str()
                                         : "did not end within 15 s",
                bench::log_tail(program).c_str());
    return false;
  }
  const bench::Step shown = watch.wait(15s, [&] {
    auto window = screen.find("Ravlo 设置");
    return window && window->viewable;
  });
  if (shown == bench::Step::ProgramEnded) return true;
  const long long window_ms = ms_since(open);
  if (!watch.pass(2s)) return true;
  const long window_kib = tree_pss_kib(program.pid());
  // The page is meant to show itself within 1.5 s; the shell's fallback says when it did not.
  const bool fallback = program.log_contains("页面 1.5 秒内没画完");
  std::printf(
      "run %d: start to tray ready %s%lld ms; idle memory (PSS, whole tree) %.1f MiB (program %.1f MiB); second "
      "launch to settings window %s%lld ms (%s); with the settings window %.1f MiB PSS\n",
      run, tray == bench::Step::Done ? "" : "(timed out) ", tray_ms, idle_kib / 1024.0, idle_main_kib / 1024.0,
      shown == bench::Step::Done ? "" : "(timed out) ", window_ms,
      fallback ? "shown by the 1.5 s fallback" : "shown by the page", window_kib / 1024.0);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main() {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "shell_bench needs a desktop: scripts/testenv.sh build/bin/shell_bench\n");
    return 2;
  }
  testing_support::TrayHost host;
  testing_support::pump_until([&] { return host.owned(); }, 5s);
  shell_program::Screen screen;
  auto pump = [](std::chrono::milliseconds limit, const std::function<bool()>& done) {
    return testing_support::pump_until(done, limit);
  };

  const int runs = 3;
  int faults = 0;
  for (int run = 1; run <= runs; ++run) {
    const auto home = std::filesystem::temp_directory_path() / ("ravlo-bench-" + std::to_string(run));
    std::filesystem::remove_all(home);
    {
      test_support::ProgramSandbox program(home);
      program.while_waiting(testing_support::pump_pending);
      host.items.clear();
      bench::ProgramWatch watch(program, fmt::format("run {}", run), pump);
      if (!measure_run(run, program, watch, host, screen)) ++faults;
      // A program that ended before is printed here, with its log's tail.
      watch.stop();
      faults += watch.faults();
    }
    std::filesystem::remove_all(home);
  }
  std::printf("faults (a program died or exited, a launch went wrong, a stop over its bound): %d\n", faults);
  return faults == 0 ? 0 : 1;
}
