// Latencies of the real program against a stand-in game, and the CPU the
// program takes while it waits for a game. Prints medians; a figure over its
// target is a figure, not a fault. A fault is printed once with its reason
// ("FAULT:") and counted: a program that died or exited (printed with how it
// ended and its log's tail; the step it ended in gives no figure, and a fresh
// program takes its place); a step that hung (printed, it ends the part); a
// program that did not end on SIGTERM within its bound; a game that did not
// start, or that died or exited before the bench quit it (printed with how
// it ended; its run gives no figure); a stop run whose muxer helper still
// ran when the file was saved (it gives no stop figure); a saved file whose
// length ffprobe could not give; a process tree whose CPU could not be read.
// A figure not measured is printed as "–" or "no figure", never as 0. Exits
// 1 when there was any fault, else 0.
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <utility>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.h"
#include "game_window.h"
#include "faults.h"
#include "figures.h"
#include "media_read.h"
#include "proc_tree.h"
#include "program_log.h"
#include "program_watch.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kGameExe = "BenchGame.x86_64";
// A step of a run (the last recording gone, a recording started): far
// beyond any seen.
constexpr auto kStepLimit = 60s;
// A loaded machine's encoder may take minutes to write its backlog.
constexpr auto kSaveLimit = 360s;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string figure(const std::vector<double>& values, double scale, const char* unit) {
  const std::optional<double> middle = bench::median(values);
  if (!middle) return "no figure";
  std::string all;
  for (double value : values) all += fmt::format("{}{:.2f}", all.empty() ? "" : " ", value * scale);
  return fmt::format("median {:.2f} {} (runs: {})", *middle * scale, unit, all);
}

// Long recordings at 720 lines: how long the stop takes (game gone -> the
// muxer helper has ended) and when the file is in the save folder.
struct StopFigures {
  std::vector<double> stop_s;
  std::vector<double> exit_to_file_s;
  // The saved file's duration (ffprobe) against the time played: a stop that
  // cut the end shows here.
  std::vector<double> kept_share;
};

StopFigures measure_stops(int runs, int record_s) {
  StopFigures figures;
  test_support::ProgramSandbox sandbox(fs::temp_directory_path() / fmt::format("ravlo-stop-bench-{}", getpid()));
  sandbox.write_config("BenchGame", kGameExe, "${game}_${time:YYYY-MM-DD HH-mm-ss}", 720);
  bench::ProgramWatch watch(sandbox, "stop bench", test_support::wait_until);
  if (watch.start()) {
    for (int run = 0; run < runs; ++run) {
      const bench::LogMark mark = bench::mark_log(sandbox);
      auto fail = [&](const std::string& what) {
        return watch.fail_run(fmt::format("stop run {}", run + 1), what, mark);
      };
      if (watch.wait(kStepLimit, [&] { return !sandbox.find_recording(); }) != bench::Step::Done) {
        if (fail("the last recording did not end")) continue;
        break;
      }
      const std::size_t saved_before = sandbox.saved_files().size();
      std::optional<engine_test::FakeGame> game;
      game.emplace(sandbox.root() / "game", kGameExe);
      std::optional<fs::path> work;
      if (!game->ok()) {
        if (fail("the game did not start")) continue;
        break;
      }
      if (watch.wait(kStepLimit, [&] {
            work = sandbox.find_recording();
            return work.has_value();
          }) != bench::Step::Done) {
        if (fail("no recording started")) continue;
        break;
      }
      const auto recording_since = Clock::now();
      if (!watch.pass(std::chrono::seconds(record_s))) {
        if (fail("while recording")) continue;
        break;
      }
      if (const std::string end = game->quit(); !end.empty()) {
        bench::fault(fmt::format("stop run {}: the game {}; the run gives no figure", run + 1, end));
        continue;
      }
      const auto gone = Clock::now();
      const double played_s = std::chrono::duration<double>(gone - recording_since).count();
      std::optional<double> stopped_s;
      if (watch.wait(kSaveLimit, [&] {
            if (!stopped_s && !test_support::process_mentions(common::path_to_utf8(*work))) {
              stopped_s = seconds_since(gone);
            }
            return sandbox.saved_files().size() > saved_before;
          }) != bench::Step::Done) {
        if (fail("no file saved")) continue;
        break;
      }
      figures.exit_to_file_s.push_back(seconds_since(gone));
      // The program saves its file once its helper has ended: a helper still
      // running then leaves the stop without its end to time.
      if (stopped_s) {
        figures.stop_s.push_back(*stopped_s);
      } else {
        bench::fault(fmt::format("stop run {}: the muxer helper still ran when the file was saved; no stop figure",
                                 run + 1));
      }
      // Sorted by name, which begins with the start time: the last is this run's.
      const fs::path file = sandbox.saved_files().back();
      const std::optional<double> kept = bench::file_duration_s(file);
      if (kept) figures.kept_share.push_back(*kept / played_s);
      std::printf("  stop run %d: played %.1f s, file %s s, exit to file %.1f s, load %s\n", run + 1, played_s,
                  bench::shown(kept, 1).c_str(), figures.exit_to_file_s.back(), bench::load_average().c_str());
      std::fflush(stdout);
      game.reset();
      if (!watch.pass(1s) && !fail("after the file was saved")) break;
    }
  }
  watch.stop();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "engine_bench needs a desktop: scripts/testenv.sh build/bin/engine_bench\n");
    return 2;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int idle_s = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  // 0 skips the long recordings.
  const int stop_runs = argc > 3 ? std::max(0, std::atoi(argv[3])) : 5;
  const int record_s = argc > 4 ? std::max(1, std::atoi(argv[4])) : 60;
  const std::string load_before = bench::load_average();

  test_support::ProgramSandbox sandbox(fs::temp_directory_path() / fmt::format("ravlo-engine-bench-{}", getpid()));
  sandbox.write_config("BenchGame", kGameExe, "${game}_${time:YYYY-MM-DD HH-mm-ss}");
  bench::ProgramWatch watch(sandbox, "engine bench", test_support::wait_until);
  if (!watch.start()) {
    watch.stop();
    return bench::exit_status();
  }

  // The idle program from start-up, before a recording changed the canvas:
  // the whole process tree, every thread.
  const bench::LogMark idle_mark = bench::mark_log(sandbox);
  const auto threads_before = bench::tree_thread_cpu_seconds(sandbox.pid());
  const std::optional<double> cpu_before_s = bench::tree_cpu_seconds(sandbox.pid());
  const auto idle_start = Clock::now();
  std::optional<double> idle_share;
  std::string idle_missing;  // why there is no idle figure
  std::vector<std::pair<double, std::string>> busiest;
  bool going_on = true;
  if (watch.pass(std::chrono::seconds(idle_s))) {
    const double idle_wall_s = seconds_since(idle_start);
    const std::optional<double> cpu_after_s = bench::tree_cpu_seconds(sandbox.pid());
    if (cpu_before_s && cpu_after_s) {
      idle_share = (*cpu_after_s - *cpu_before_s) / idle_wall_s;
    } else {
      idle_missing = "the process tree's CPU could not be read";
    }
    busiest = bench::busiest_threads(threads_before, bench::tree_thread_cpu_seconds(sandbox.pid()), idle_wall_s);
  } else {
    idle_missing = "the program ended";
    going_on = watch.fail_run("idle", "while idle", idle_mark);
  }
  const std::string idle_load = bench::load_average();

  std::vector<double> detection_s;
  std::vector<double> exit_to_file_s;
  for (int run = 0; run < runs && going_on; ++run) {
    const bench::LogMark mark = bench::mark_log(sandbox);
    // False when the runs end; a fresh program in place of one that ended
    // goes on.
    auto fail = [&](const std::string& what) { return watch.fail_run(fmt::format("run {}", run + 1), what, mark); };
    // Each recording needs a name of its own: names carry the start second.
    if (watch.wait(kStepLimit, [&] { return !sandbox.find_recording(); }) != bench::Step::Done) {
      going_on = fail("the last recording did not end");
      continue;
    }
    const std::size_t saved_before = sandbox.saved_files().size();
    std::optional<engine_test::FakeGame> game;
    game.emplace(sandbox.root() / "game", kGameExe);
    const auto shown = Clock::now();
    if (!game->ok()) {
      going_on = fail("the game did not start");
      continue;
    }
    if (watch.wait(20s, [&] { return sandbox.find_recording().has_value(); }) != bench::Step::Done) {
      going_on = fail("no recording started within 20 s");
      continue;
    }
    const double detected_s = seconds_since(shown);
    if (!watch.pass(2s)) {  // the length of the recording
      going_on = fail("while recording");
      continue;
    }
    if (const std::string end = game->quit(); !end.empty()) {
      bench::fault(fmt::format("run {}: the game {}; the run gives no figure", run + 1, end));
      continue;
    }
    const auto gone = Clock::now();
    if (watch.wait(kSaveLimit, [&] { return sandbox.saved_files().size() > saved_before; }) != bench::Step::Done) {
      going_on = fail("no file saved");
      continue;
    }
    detection_s.push_back(detected_s);
    exit_to_file_s.push_back(seconds_since(gone));
    game.reset();
    if (!watch.pass(1s)) going_on = fail("after the file was saved");  // a new second for the next file name
  }

  watch.stop();
  const StopFigures stops = stop_runs > 0 ? measure_stops(stop_runs, record_s) : StopFigures{};

  std::printf("engine_bench: %d runs, recordings at 480 lines, idle measured over %d s; load average %s at the "
              "start, %s at the end\n",
              runs, idle_s, load_before.c_str(), bench::load_average().c_str());
  std::printf("  detection (game window shown -> rec.mp4 exists): %s   target: median < 1.5 s\n",
              figure(detection_s, 1.0, "s").c_str());
  std::printf("  exit to file (game gone -> MP4 in the save folder): %s   target: median < 2.5 s\n",
              figure(exit_to_file_s, 1.0, "s").c_str());
  if (stop_runs > 0) {
    std::printf("  after %d s at 720 lines (%d runs):\n", record_s, stop_runs);
    std::printf("    stop (game gone -> muxer helper ended, with the <= 1 s exit check): %s   target: stop < 1 s\n",
                figure(stops.stop_s, 1.0, "s").c_str());
    std::printf("    exit to file (game gone -> MP4 in the save folder): %s   target: median < 2 s\n",
                figure(stops.exit_to_file_s, 1.0, "s").c_str());
    std::printf("    file duration / time played: %s   target: 100 %% (within about 1 s)\n",
                figure(stops.kept_share, 100.0, "%").c_str());
  }
  if (idle_share) {
    std::printf("  idle CPU from start-up, whole process tree: %.3f %% of one core (load %s)   goal: <= 1 %%\n",
                *idle_share * 100.0, idle_load.c_str());
  } else {
    std::printf("  idle CPU from start-up: not measured, %s\n", idle_missing.c_str());
  }
  for (std::size_t i = 0; i < busiest.size() && i < 8; ++i) {
    std::printf("    %s: %.3f %%\n", busiest[i].second.c_str(), busiest[i].first * 100.0);
  }
  return bench::exit_status();
}
