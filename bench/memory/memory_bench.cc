// Does the program's memory stay flat over many recordings? The real program
// records a stand-in game again and again; after the 1st, 10th and 50th
// recording (and a few between) it prints RSS and PSS of the whole process
// tree once the program is idle again, and during the recording the web
// processes' share (the page engine is kept warm while a game records).
// With --old PATH another build runs the same games first, for a figure
// beside this build's.
// It also times the allocator's trim after each recording (from the
// program's log, where it logs it) and how long each game waited to be
// noticed by the once-a-second watch: the next game starts right after the
// last one's file is saved, just when the trim runs, so a trim in the watch's
// way shows as a wait a tick or more longer than the usual.
//
// Faults, each printed with its reason when seen and counted: a program that
// could not start, died, exited or was not ready in time (its game fails,
// printed with how it ended and its log's tail, and a fresh program records
// the games that follow); a step that did not come within its bound (no
// recording, no saved file); a game window that did not start, or that died
// or exited before the bench quit it (no figure from its exit on); a memory
// reading that could not be made (shown "–", never as 0); a program that
// did not quit within its bound of SIGTERM; this build's trims missing once
// its last file is saved and 30 s have passed (this build logs every trim).
// The exit status is 1 when there was any fault, else 0. Figures are never
// faults: a slow save after the game's exit, growth over its goal, "growth
// ... not measured" with too few games, and an older build that logs no
// trim ("not logged by this build").
//   scripts/testenv.sh build/bin/memory_bench [games] [record_s] [--old PATH]
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.h"
#include "faults.h"
#include "figures.h"
#include "game_window.h"
#include "proc_tree.h"
#include "program_log.h"
#include "program_watch.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Named for this bench process: a bench running beside it must not pass for
// its game.
const std::string kGameExe = fmt::format("MemoryGame-{}.x86_64", ::getpid());
// A save later than this after the game's exit is printed with the
// program's log and counted among the slow stops, a figure; the bench never
// steps in.
constexpr double kSlowStopS = 5.0;
constexpr auto kStepLimit = 300s;

struct Reading {
  long tree_rss_kib = 0;
  long tree_pss_kib = 0;
  long web_rss_kib = 0;  // WebKit's helper processes
  long web_pss_kib = 0;
};

// None when the tree's memory could not be read (a fault, counted).
std::optional<Reading> read_tree(pid_t root) {
  const auto processes = bench::tree_pss(root);
  if (!processes) return std::nullopt;
  Reading reading;
  reading.tree_rss_kib = bench::total_rss_kib(*processes);
  reading.tree_pss_kib = bench::total_pss_kib(*processes);
  for (const auto& process : *processes) {
    if (process.name.rfind("WebKit", 0) != 0) continue;
    reading.web_rss_kib += process.rss_kib;
    reading.web_pss_kib += process.pss_kib;
  }
  return reading;
}

// One figure of a reading, in KiB.
using Figure = long (*)(const Reading&);
long tree_rss(const Reading& reading) { return reading.tree_rss_kib; }
long tree_pss(const Reading& reading) { return reading.tree_pss_kib; }
long web_rss(const Reading& reading) { return reading.web_rss_kib; }
long web_pss(const Reading& reading) { return reading.web_pss_kib; }
long own_rss(const Reading& reading) { return reading.tree_rss_kib - reading.web_rss_kib; }
long own_pss(const Reading& reading) { return reading.tree_pss_kib - reading.web_pss_kib; }

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// The figure in MiB, or none when the reading could not be made.
std::optional<double> mib_of(const std::optional<Reading>& reading, Figure figure) {
  if (!reading) return std::nullopt;
  return mib(figure(*reading));
}

// From `before` to `after` in MiB, or none when either could not be read.
std::optional<double> growth_mib(const std::optional<Reading>& before, const std::optional<Reading>& after,
                                 Figure figure) {
  if (!before || !after) return std::nullopt;
  return mib(figure(*after) - figure(*before));
}

std::string shown_growth(std::optional<double> growth_mib) {
  return growth_mib ? fmt::format("{:+.1f}", *growth_mib) : "–";
}

struct Checkpoint {
  int game = 0;
  int program = 0;                   // how many fresh programs came before its own
  std::optional<Reading> recording;  // midway through that game's recording
  std::optional<Reading> idle;       // once it is saved and the program waits again
};

struct Run {
  std::vector<Checkpoint> checkpoints;
  std::vector<double> noticed_s;  // per game: its window up -> its recording started
  std::vector<long> trim_ms;      // per recording, as the program logged it
  bool logs_trims = true;         // false for an older build that may not log them
  int saved_recordings = 0;
  int failed_games = 0;           // the program died or exited, or a step never came
  int stops_over_bound = 0;       // the program did not quit in time
  int fresh_programs = 0;         // each after the program ended
};

// The durations the program logged for its trims, in order.
std::vector<long> trim_times_ms(const std::string& log) {
  static const std::string kPrefix = "已归还空闲内存，用时 ";
  std::vector<long> times;
  for (std::size_t at = log.find(kPrefix); at != std::string::npos; at = log.find(kPrefix, at + 1)) {
    times.push_back(std::atol(log.c_str() + at + kPrefix.size()));
  }
  return times;
}

// A trim follows each saved recording: fewer logged is a fault, unless the
// build logs none at all and is not expected to.
void check_trims(const std::string& label, const Run& run) {
  const std::size_t logged = run.trim_ms.size();
  const std::size_t saved = static_cast<std::size_t>(run.saved_recordings);
  if (logged >= saved || (logged == 0 && !run.logs_trims)) return;
  bench::fault(fmt::format("{}: {} trims logged for {} saved recordings (one follows each save)", label, logged,
                           saved));
}

Run run_games(const fs::path& program, const std::string& label, int games, int record_s, bool logs_trims) {
  Run run;
  run.logs_trims = logs_trims;
  std::vector<Checkpoint>& checkpoints = run.checkpoints;
  int slow_stops = 0;  // a save later than kSlowStopS after the exit
  const std::set<int> marks = {1, 5, 10, 20, 30, 40, games};
  test_support::ProgramSandbox sandbox(fs::temp_directory_path() /
                                      fmt::format("ravlo-memory-bench-{}-{}", getpid(), label));
  sandbox.use_program(program);
  sandbox.write_config("MemoryGame", kGameExe, "${game}_${time:YYYY-MM-DD HH-mm-ss}");
  bench::ProgramWatch program_watch(sandbox, label, test_support::wait_until);
  auto counted = [&] {
    run.failed_games = program_watch.failed_runs();
    run.stops_over_bound = program_watch.stops_over_bound();
    run.fresh_programs = program_watch.fresh_programs();
    return run;
  };
  std::printf("%s (%s), load %s\n", label.c_str(), program.c_str(), bench::load_average().c_str());
  if (!program_watch.start()) return counted();
  const std::optional<Reading> start = read_tree(sandbox.pid());
  std::printf("  at start: tree RSS %s MiB, PSS %s MiB\n", bench::shown(mib_of(start, tree_rss), 1).c_str(),
              bench::shown(mib_of(start, tree_pss), 1).c_str());
  std::fflush(stdout);
  for (int game_number = 1; game_number <= games; ++game_number) {
    const bench::LogMark mark = bench::mark_log(sandbox);
    // False when the part ends; a fresh program in place of one that ended
    // goes on.
    auto fail = [&](const std::string& what) {
      return program_watch.fail_run(fmt::format("{} game {}", label, game_number), what, mark);
    };
    if (program_watch.wait(kStepLimit, [&] { return !sandbox.find_recording(); }) != bench::Step::Done) {
      if (fail("the last recording did not end")) continue;
      break;
    }
    const std::size_t saved_before = sandbox.saved_files().size();
    std::optional<engine_test::FakeGame> game;
    game.emplace(sandbox.root() / "game", kGameExe);
    const auto window_up = std::chrono::steady_clock::now();
    if (!game->ok()) {
      if (fail("the game did not start")) continue;
      break;
    }
    if (program_watch.wait(60s, [&] { return sandbox.find_recording().has_value(); }) != bench::Step::Done) {
      if (fail("no recording started")) continue;
      break;
    }
    run.noticed_s.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - window_up).count());
    Checkpoint checkpoint;
    checkpoint.game = game_number;
    checkpoint.program = program_watch.fresh_programs();
    if (!program_watch.pass(std::chrono::milliseconds(record_s * 500))) {
      if (fail("while recording")) continue;
      break;
    }
    if (marks.count(game_number) != 0) checkpoint.recording = read_tree(sandbox.pid());
    if (!program_watch.pass(std::chrono::milliseconds(record_s * 500))) {
      if (fail("while recording")) continue;
      break;
    }
    if (const std::string end = game->quit(); !end.empty()) {
      bench::fault(fmt::format("{} game {}: the game {}; no figure from its exit on", label, game_number, end));
      continue;
    }
    game.reset();
    const auto exited = std::chrono::steady_clock::now();
    auto saved = [&] { return sandbox.saved_files().size() > saved_before && !sandbox.find_recording(); };
    if (program_watch.wait(kStepLimit, saved) != bench::Step::Done) {
      if (fail("no file saved")) continue;
      break;
    }
    ++run.saved_recordings;
    const double exit_to_saved_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - exited).count();
    if (exit_to_saved_s > kSlowStopS) {
      ++slow_stops;
      std::printf("%s game %d: saved %.2f s after the exit\n%s", label.c_str(), game_number, exit_to_saved_s,
                  bench::log_since(sandbox, mark).c_str());
    }
    for (const auto& file : sandbox.saved_files()) {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
    if (marks.count(game_number) == 0) continue;
    // The recording's threads and the warm web process wind down.
    if (!program_watch.pass(3s)) {
      if (fail("while idle")) continue;
      break;
    }
    checkpoint.idle = read_tree(sandbox.pid());
    checkpoints.push_back(checkpoint);
    // A save window offering the last file may still be open: its web
    // processes are shown apart.
    auto shown = [](const std::optional<Reading>& reading, Figure figure) {
      return fmt::format("{:>6}", bench::shown(mib_of(reading, figure), 1));
    };
    const auto& idle = checkpoint.idle;
    const auto& recording = checkpoint.recording;
    std::fputs(fmt::format("  after game {:2d}: tree RSS {} MiB, PSS {} MiB; without web processes RSS {} MiB, PSS {} "
                           "MiB   while recording: tree PSS {} MiB, web processes RSS {} MiB, PSS {} MiB   [load {}, "
                           "slow stops so far: {}, muxer helpers the program ended: {}]\n",
                           game_number, shown(idle, tree_rss), shown(idle, tree_pss), shown(idle, own_rss),
                           shown(idle, own_pss), shown(recording, tree_pss), shown(recording, web_rss),
                           shown(recording, web_pss), bench::load_average(), slow_stops, bench::helpers_ended(sandbox))
                   .c_str(),
               stdout);
    std::fflush(stdout);
  }
  // The last trim follows the last save by a moment.
  const auto saved = static_cast<std::size_t>(run.saved_recordings);
  program_watch.wait(30s, [&] { return trim_times_ms(sandbox.log_text()).size() >= saved; });
  run.trim_ms = trim_times_ms(sandbox.log_text());
  check_trims(label, run);
  program_watch.stop();
  return counted();
}

void print_watch_and_trim(const std::string& label, const Run& run) {
  if (!run.noticed_s.empty()) {
    const double usual_s = *bench::median(run.noticed_s);
    // A missed tick adds a whole second to the usual wait.
    const auto late = std::count_if(run.noticed_s.begin(), run.noticed_s.end(),
                                    [usual_s](double wait_s) { return wait_s > usual_s + 1.0; });
    std::printf("  %-4s game noticed after: median %.2f s, longest %s s; a tick or more late: %ld of %zu\n",
                label.c_str(), usual_s, bench::shown(bench::largest(run.noticed_s)).c_str(), static_cast<long>(late),
                run.noticed_s.size());
  }
  if (run.trim_ms.empty()) {
    if (!run.logs_trims) {
      std::printf("  %-4s trim: not logged by this build\n", label.c_str());
    } else if (run.saved_recordings > 0) {
      std::printf("  %-4s trim per recording: – (none logged)\n", label.c_str());
    }
    return;
  }
  const std::vector<double> trims(run.trim_ms.begin(), run.trim_ms.end());
  std::string each;
  for (long ms : run.trim_ms) each += fmt::format(" {}", ms);
  std::printf("  %-4s trim per recording: median %s ms, longest %s ms over %zu trims for %d saved recordings; each "
              "(ms):%s\n",
              label.c_str(), bench::shown(bench::median(trims), 0).c_str(),
              bench::shown(bench::largest(trims), 0).c_str(), trims.size(), run.saved_recordings, each.c_str());
}

const Checkpoint* at(const std::vector<Checkpoint>& checkpoints, int game) {
  for (const auto& checkpoint : checkpoints) {
    if (checkpoint.game == game) return &checkpoint;
  }
  return nullptr;
}

void print_growth(const std::string& label, const Run& run, int games) {
  const std::vector<Checkpoint>& checkpoints = run.checkpoints;
  const Checkpoint* tenth = at(checkpoints, 10);
  const Checkpoint* last = at(checkpoints, games);
  if (tenth == nullptr || last == nullptr || games <= 10) {
    std::printf("  %-4s growth from game 10 to %d: not measured\n", label.c_str(), games);
    return;
  }
  if (tenth->program != last->program) {
    std::printf("  %-4s growth from game 10 to %d: not measured, a fresh program came between\n", label.c_str(),
                games);
    return;
  }
  auto growth = [&](Figure figure) { return shown_growth(growth_mib(tenth->idle, last->idle, figure)); };
  std::fputs(fmt::format("  {:<4} growth from game 10 to {}: tree RSS {} MiB, PSS {} MiB; without web processes RSS "
                         "{} MiB, PSS {} MiB   (goal: under 10 MB)\n",
                         label, games, growth(tree_rss), growth(tree_pss), growth(own_rss), growth(own_pss))
                 .c_str(),
             stdout);
}

void print_faults(const std::string& label, const Run& run) {
  std::printf("  %-4s failed games: %d; fresh programs after one ended: %d; stops over their bound: %d\n",
              label.c_str(), run.failed_games, run.fresh_programs, run.stops_over_bound);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "memory_bench needs a desktop: scripts/testenv.sh build/bin/memory_bench\n");
    return 2;
  }
  std::vector<std::string> numbers;
  std::optional<fs::path> old_program;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--old" && i + 1 < argc) {
      old_program = common::path_from_utf8(argv[++i]);
    } else {
      numbers.push_back(arg);
    }
  }
  const int games = numbers.size() > 0 ? std::max(1, std::atoi(numbers[0].c_str())) : 50;
  const int record_s = numbers.size() > 1 ? std::max(1, std::atoi(numbers[1].c_str())) : 2;
  std::printf("memory_bench: %d recordings of %d s each, %u cores\n", games, record_s,
              std::thread::hardware_concurrency());
  Run old_run;
  if (old_program) old_run = run_games(*old_program, "old", games, record_s, false);
  const Run new_run = run_games(RAVLO_PROGRAM_PATH, "new", games, record_s, true);
  std::printf("summary (load now %s):\n", bench::load_average().c_str());
  if (old_program) print_growth("old", old_run, games);
  print_growth("new", new_run, games);
  if (old_program) print_watch_and_trim("old", old_run);
  print_watch_and_trim("new", new_run);
  if (old_program) print_faults("old", old_run);
  print_faults("new", new_run);
  return bench::exit_status();
}
