// The real program started and quit again and again, as at every login: each
// start must bring its recording core up, and each SIGTERM end it within its
// bound. A program that dies on the way is printed with its signal and its
// log's tail, and the next start goes on.
//
// With --old PATH another build takes every other start, in the same run and
// under the same load, for a figure to compare. With --load,
// `stress-ng --cpu <cores>` runs beside it: races at start show on a busy
// machine.
// A fault, printed with "FAULT:" and counted, of either build (a failure of
// the old build is one the bench saw too): a program that could not start,
// was not up within 60 s, died or exited; a stop that did not end it on
// SIGTERM within 10 s (its process group is killed then). With --load,
// stress-ng not running at the start (the soak stops at once) or ended
// before the soak. Exits 1 when there was any fault, else 0.
//   scripts/testenv.sh build/bin/start_soak [starts] [--load] [--old PATH]
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.h"
#include "cpu_load.h"
#include "faults.h"
#include "proc_tree.h"
#include "program_watch.h"
#include "support/program_run.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

struct Build {
  std::string label;
  std::unique_ptr<test_support::ProgramSandbox> sandbox;
  std::unique_ptr<bench::ProgramWatch> watch;
  int starts = 0;
};

Build make_build(const std::string& label, const fs::path& program) {
  Build build;
  build.label = label;
  build.sandbox = std::make_unique<test_support::ProgramSandbox>(
      fs::temp_directory_path() / fmt::format("ravlo-start-soak-{}-{}", getpid(), label));
  build.sandbox->use_program(program);
  build.watch = std::make_unique<bench::ProgramWatch>(*build.sandbox, label, test_support::wait_until);
  return build;
}

// A start that failed is counted; a program still running then is ended too.
void start_and_quit(Build& build) {
  ++build.starts;
  build.watch->start();
  build.watch->stop();
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "start_soak needs a desktop: scripts/testenv.sh build/bin/start_soak\n");
    return 2;
  }
  int starts = 100;
  bool load = false;
  std::optional<fs::path> old_program;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--load") {
      load = true;
    } else if (arg == "--old" && i + 1 < argc) {
      old_program = common::path_from_utf8(argv[++i]);
    } else {
      starts = std::max(1, std::atoi(arg.c_str()));
    }
  }
  const pid_t load_pid = load ? bench::start_cpu_load() : -1;
  if (load && load_pid < 0) {
    std::printf("start_soak: stopped at its start: --load asks for stress-ng beside it, which is not running\n");
    return bench::exit_status();
  }
  std::printf("start_soak: %d starts of each build, %u cores%s\n", starts, std::thread::hardware_concurrency(),
              load ? ", beside stress-ng on every core" : "");
  std::fflush(stdout);

  std::vector<Build> builds;
  if (old_program) builds.push_back(make_build("old", *old_program));
  builds.push_back(make_build("new", RAVLO_PROGRAM_PATH));
  for (int n = 1; n <= starts; ++n) {
    for (Build& build : builds) start_and_quit(build);
    if (n % 25 == 0) {
      std::string counts;
      for (const Build& build : builds) counts += fmt::format(", {} {} failed", build.label, build.watch->faults());
      std::printf("%d starts%s, load %s\n", n, counts.c_str(), bench::load_average().c_str());
      std::fflush(stdout);
    }
  }
  bench::stop_cpu_load(load_pid);

  std::printf("summary:\n");
  for (const Build& build : builds) {
    std::printf("  %s: %d starts, %d failed (died, exited or not up), %d stops over their bound\n",
                build.label.c_str(), build.starts, build.watch->failed_runs(), build.watch->stops_over_bound());
  }
  return bench::exit_status();
}
