// Start-up and idle memory of the real program, three runs. Run it on a
// desktop (for example: scripts/testenv.sh build/bin/shell_bench); it
// prints, it does not judge a figure. A fault, printed with "FAULT:" and
// counted: the stand-in tray host not owning its bus name
// (org.kde.StatusNotifierWatcher) 5 s after its start (the bench stops at
// once); a program that could not start, died or exited; a tray item not
// there 30 s after the start; a second launch that did not hand over and
// exit with 0 within 15 s; a settings window not shown 15 s after it; a
// memory figure that could not be read; a stop over its bound. A figure not
// measured is printed as "–". Exits 1 when there was any fault, else 0.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "faults.h"
#include "figures.h"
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
// processes count once), and of the program alone; none when it could not be
// read (a fault, counted then).
struct Memory {
  std::optional<double> tree_mib;
  std::optional<double> program_mib;
};
Memory memory_of(pid_t root) {
  const auto tree = bench::tree_pss(root);
  if (!tree || tree->empty()) return {};
  return {bench::total_pss_kib(*tree) / 1024.0, tree->front().pss_kib / 1024.0};
}

double ms_since(Clock::time_point start) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// One run: the program started and its settings window opened through a
// second launch, its figures printed. A step not done within its bound is a
// fault and its figure absent; the program's own end is for its watch to
// tell.
void measure_run(int run, test_support::ProgramSandbox& program, bench::ProgramWatch& watch,
                 testing_support::TrayHost& host, shell_program::Screen& screen) {
  const auto start = Clock::now();
  if (!program.start()) {
    bench::fault(fmt::format("run {}: the program could not be started", run));
    return;
  }
  const bench::Step tray = watch.wait(30s, [&] { return !host.items.empty(); });
  if (tray == bench::Step::ProgramEnded) return;
  std::optional<double> tray_ms;
  if (tray == bench::Step::Done) {
    tray_ms = ms_since(start);
  } else {
    bench::fault(fmt::format("run {}: no tray item 30 s after the start", run), bench::log_tail(program));
  }
  if (!watch.pass(3s)) return;
  const Memory idle = memory_of(program.pid());

  // The settings window, opened through a second launch (one still running
  // after its bound is ended with the sandbox).
  const auto open = Clock::now();
  const pid_t second = program.launch({});
  const auto second_end = second > 0 ? program.wait_end(second, 15s) : std::nullopt;
  if (!second_end || second_end->signal != 0 || second_end->exit_code != 0) {
    bench::fault(fmt::format("run {}: the second launch {}", run,
                             second <= 0                ? "could not be started"
                             : second_end.has_value() ? test_support::describe(*second_end)
                                                      : "did not end within 15 s"),
                 bench::log_tail(program));
    return;
  }
  const bench::Step shown = watch.wait(15s, [&] {
    auto window = screen.find("Ravlo 设置");
    return window && window->viewable;
  });
  if (shown == bench::Step::ProgramEnded) return;
  std::optional<double> window_ms;
  Memory with_window;
  std::string shown_by;
  if (shown == bench::Step::Done) {
    window_ms = ms_since(open);
    if (!watch.pass(2s)) return;
    with_window = memory_of(program.pid());
    // The page is meant to show itself within 1.5 s; the shell's fallback says when it did not.
    shown_by = program.log_contains("页面 1.5 秒内没画完") ? " (shown by the 1.5 s fallback)" : " (shown by the page)";
  } else {
    bench::fault(fmt::format("run {}: the settings window was not shown 15 s after the second launch", run),
                 bench::log_tail(program));
  }
  std::printf(
      "run %d: start to tray ready %s ms; idle memory (PSS, whole tree) %s MiB (program %s MiB); second launch to "
      "settings window %s ms%s; with the settings window %s MiB PSS\n",
      run, bench::shown(tray_ms, 0).c_str(), bench::shown(idle.tree_mib, 1).c_str(),
      bench::shown(idle.program_mib, 1).c_str(), bench::shown(window_ms, 0).c_str(), shown_by.c_str(),
      bench::shown(with_window.tree_mib, 1).c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "shell_bench needs a desktop: scripts/testenv.sh build/bin/shell_bench\n");
    return 2;
  }
  testing_support::TrayHost host;
  if (!testing_support::pump_until([&] { return host.owned(); }, 5s)) {
    bench::fault(
        "the stand-in tray host does not own org.kde.StatusNotifierWatcher on the session bus 5 s after its start "
        "(another process holds it?): no run could see the tray item; the bench stops");
    return bench::exit_status();
  }
  shell_program::Screen screen;
  auto pump = [](std::chrono::milliseconds limit, const std::function<bool()>& done) {
    return testing_support::pump_until(done, limit);
  };

  const int runs = 3;
  for (int run = 1; run <= runs; ++run) {
    // Of this bench process alone: benches run side by side, each in a desktop of its own.
    const auto home = std::filesystem::temp_directory_path() / fmt::format("ravlo-bench-{}-{}", ::getpid(), run);
    std::filesystem::remove_all(home);
    {
      test_support::ProgramSandbox program(home);
      program.while_waiting(testing_support::pump_pending);
      host.items.clear();
      bench::ProgramWatch watch(program, fmt::format("run {}", run), pump);
      measure_run(run, program, watch, host, screen);
      // A program that ended before is printed here, with its log's tail.
      watch.stop();
    }
    std::filesystem::remove_all(home);
  }
  return bench::exit_status();
}
