// Start-up and idle memory of the real program. Run it on a desktop (for
// example: scripts/testenv.sh build/bin/shell_bench); it prints, it does
// not judge.
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "integration/shell/screen.h"
#include "proc_tree.h"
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

}  // namespace

int main() {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "shell_bench needs a desktop: scripts/testenv.sh build/bin/shell_bench\n");
    return 2;
  }
  testing_support::TrayHost host;
  testing_support::pump_until([&] { return host.owned(); }, 5s);
  shell_program::Screen screen;

  const int runs = 3;
  for (int run = 1; run <= runs; ++run) {
    const auto home = std::filesystem::temp_directory_path() / ("ravlo-bench-" + std::to_string(run));
    std::filesystem::remove_all(home);
    {
      test_support::ProgramSandbox program(home);
      program.while_waiting(testing_support::pump_pending);
      host.items.clear();
      const auto start = Clock::now();
      const pid_t pid = program.launch({"--autostart"});
      const bool tray = testing_support::pump_until([&] { return !host.items.empty(); }, 30s);
      const auto tray_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      std::this_thread::sleep_for(3s);
      const long idle_kib = tree_pss_kib(pid);
      const long idle_main_kib = own_pss_kib(pid);

      // The settings window, opened through a second launch.
      const auto open = Clock::now();
      const pid_t second = program.launch({});
      program.wait_exit(second, 15s);
      bool shown = testing_support::pump_until(
          [&] {
            auto window = screen.find("Ravlo 设置");
            return window && window->viewable;
          },
          15s);
      const auto window_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - open).count();
      std::this_thread::sleep_for(2s);
      const long window_kib = tree_pss_kib(pid);
      // The page is meant to show itself within 1.5 s; the shell's fallback says when it did not.
      const bool fallback = program.log_contains("页面 1.5 秒内没画完");
      std::printf(
          "run %d: start to tray ready %s%lld ms; idle memory (PSS, whole tree) %.1f MiB (program %.1f MiB); second launch to settings window %s%lld ms "
          "(%s); with the settings window %.1f MiB PSS\n",
          run, tray ? "" : "(timed out) ", static_cast<long long>(tray_ms), idle_kib / 1024.0, idle_main_kib / 1024.0, shown ? "" : "(timed out) ",
          static_cast<long long>(window_ms), fallback ? "shown by the 1.5 s fallback" : "shown by the page", window_kib / 1024.0);
      std::fflush(stdout);
    }
    std::filesystem::remove_all(home);
  }
  return 0;
}
