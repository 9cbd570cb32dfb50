// Latencies of the real program against a stand-in game, and the CPU the
// program takes while it waits for a game. Prints medians; never fails.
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
#include "media_probe.h"
#include "proc_tree.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kGameExe = "BenchGame.x86_64";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

std::string figure(const std::vector<double>& values, double scale, const char* unit) {
  if (values.empty()) return "no result";
  std::string all;
  for (double value : values) all += fmt::format("{}{:.2f}", all.empty() ? "" : " ", value * scale);
  return fmt::format("median {:.2f} {} (runs: {})", median(values) * scale, unit, all);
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

std::optional<double> duration_s(const fs::path& file) {
  const auto probe = test_support::probe_file(file);
  if (!probe.is_object() || !probe.contains("format")) return std::nullopt;
  const std::string text = probe["format"].value("duration", "");
  if (text.empty()) return std::nullopt;
  return std::stod(text);
}

StopFigures measure_stops(int runs, int record_s) {
  StopFigures figures;
  test_support::ProgramSandbox sandbox(fs::temp_directory_path() / fmt::format("ravlo-stop-bench-{}", getpid()));
  sandbox.write_config("BenchGame", kGameExe, "${game}_${time:YYYY-MM-DD HH-mm-ss}", 720);
  if (!sandbox.start() ||
      !test_support::wait_until(30s, [&] { return sandbox.log_text().find("录制内核已启动") != std::string::npos; })) {
    std::fprintf(stderr, "stop bench: the program did not come up\n");
    return figures;
  }
  for (int run = 0; run < runs; ++run) {
    const std::size_t saved_before = sandbox.saved_files().size();
    while (sandbox.find_recording()) std::this_thread::sleep_for(20ms);
    std::optional<engine_test::FakeGame> game;
    game.emplace(sandbox.root() / "game", kGameExe);
    std::optional<fs::path> work;
    if (!game->ok() || !test_support::wait_until(20s, [&] {
          work = sandbox.find_recording();
          return work.has_value();
        })) {
      std::fprintf(stderr, "stop run %d: no recording started\n", run + 1);
      continue;
    }
    const auto recording_since = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(record_s));
    game->quit();
    const auto gone = Clock::now();
    const double played_s = std::chrono::duration<double>(gone - recording_since).count();
    std::optional<double> stopped_s;
    // A loaded machine's encoder may take minutes to write its backlog.
    const bool saved = test_support::wait_until(360s, [&] {
      if (!stopped_s && !test_support::process_mentions(common::path_to_utf8(*work))) stopped_s = seconds_since(gone);
      return sandbox.saved_files().size() > saved_before;
    });
    if (!saved) {
      std::fprintf(stderr, "stop run %d: no file saved\n", run + 1);
      continue;
    }
    figures.exit_to_file_s.push_back(seconds_since(gone));
    if (stopped_s) figures.stop_s.push_back(*stopped_s);
    const auto files = sandbox.saved_files();
    const auto kept = files.empty() ? std::nullopt : duration_s(files.back());
    if (kept) figures.kept_share.push_back(*kept / played_s);
    std::printf("  stop run %d: played %.1f s, file %s s, exit to file %.1f s, load %s\n", run + 1, played_s,
                kept ? fmt::format("{:.1f}", *kept).c_str() : "?", figures.exit_to_file_s.back(),
                bench::load_average().c_str());
    std::fflush(stdout);
    game.reset();
    std::this_thread::sleep_for(1s);
  }
  sandbox.stop();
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
  if (!sandbox.start()) {
    std::fprintf(stderr, "the program did not start\n");
    return 1;
  }
  if (!test_support::wait_until(30s, [&] { return sandbox.log_text().find("录制内核已启动") != std::string::npos; })) {
    std::fprintf(stderr, "the recording thread did not come up:\n%s\n", sandbox.log_text().c_str());
    return 1;
  }

  // The idle program from start-up, before a recording changed the canvas:
  // the whole process tree, every thread.
  const auto threads_before = bench::tree_thread_cpu_seconds(sandbox.pid());
  const double cpu_before_s = bench::tree_cpu_seconds(sandbox.pid());
  const auto idle_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle_s));
  const double idle_wall_s = seconds_since(idle_start);
  const double idle_share = (bench::tree_cpu_seconds(sandbox.pid()) - cpu_before_s) / idle_wall_s;
  const auto busiest = bench::busiest_threads(threads_before, bench::tree_thread_cpu_seconds(sandbox.pid()), idle_wall_s);
  const std::string idle_load = bench::load_average();

  std::vector<double> detection_s;
  std::vector<double> exit_to_file_s;
  for (int run = 0; run < runs; ++run) {
    const std::size_t saved_before = sandbox.saved_files().size();
    // Each recording needs a name of its own: names carry the start second.
    while (sandbox.find_recording()) std::this_thread::sleep_for(20ms);
    std::optional<engine_test::FakeGame> game;
    game.emplace(sandbox.root() / "game", kGameExe);
    const auto shown = Clock::now();
    if (!game->ok() || !test_support::wait_until(20s, [&] { return sandbox.find_recording().has_value(); })) {
      std::fprintf(stderr, "run %d: no recording started\n", run + 1);
      continue;
    }
    detection_s.push_back(seconds_since(shown));
    std::this_thread::sleep_for(2s);  // the length of the recording
    game->quit();
    const auto gone = Clock::now();
    if (!test_support::wait_until(360s, [&] { return sandbox.saved_files().size() > saved_before; })) {
      std::fprintf(stderr, "run %d: no file saved\n", run + 1);
      continue;
    }
    exit_to_file_s.push_back(seconds_since(gone));
    game.reset();
    std::this_thread::sleep_for(1s);  // a new second for the next file name
  }

  sandbox.stop();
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
  std::printf("  idle CPU from start-up, whole process tree: %.3f %% of one core (load %s)   goal: <= 1 %%\n",
              idle_share * 100.0, idle_load.c_str());
  for (std::size_t i = 0; i < busiest.size() && i < 8; ++i) {
    std::printf("    %s: %.3f %%\n", busiest[i].second.c_str(), busiest[i].first * 100.0);
  }
  return 0;
}
