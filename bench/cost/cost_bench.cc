// What recording costs: the real program records a moving, textured picture,
// and ffmpeg (x11grab + libx265 at the program's bitrate and key-frame
// interval) records the same picture, in interleaved rounds. Prints CPU per
// recorded second of each whole process tree, distinct frames against the
// frame rate, libobs's skipped and lagged frames, file size per second, and
// the program's idle cost from start-up (CPU per thread, PSS of the tree).
// Measures and prints; a figure over its goal is a figure, not a fault.
// A fault is printed once with its reason ("FAULT:") and counted: a program
// that died, exited or did not quit within its bound (printed with its log's
// tail; a fresh program takes its place); a step that hung (it ends that
// size); the painter (the stand-in game) that did not show its window, died,
// exited non-zero or had to be killed, or whose frame count could not be
// read; ffmpeg that could not start, failed, died or did not end within its
// bound; ffprobe or ffmpeg failing to read a recorded file back; a process
// tree whose CPU or memory could not be read; the muxer helper not seen
// before the recording's file. A round whose painter, ffmpeg or file failed
// gives no figures; a figure that could not be read, and a median or ratio
// of none, is printed as "–", never as 0. Exits 1 when there was any fault,
// else 0.
//   scripts/testenv.sh build/bin/cost_bench [rounds] [seconds] [lines...]
#include <X11/Xlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/error_text.h"
#include "common/path_text.h"
#include "faults.h"
#include "figures.h"
#include "media_read.h"
#include "moving_texture.h"
#include "proc_tree.h"
#include "program_log.h"
#include "program_watch.h"
#include "support/program_run.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kGameExe = "CostGame.x86_64";
constexpr int kFps = 60;
constexpr int kKeyframeFrames = 2 * kFps;  // the program's key-frame interval
// The last recording gone, a recording started, a file saved, ffmpeg's end
// after its recording: far beyond any seen.
constexpr auto kStepLimit = 120s;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The program's video bitrate for a canvas (kbit/s).
long bitrate_kbps(long width, long height) { return std::clamp(width * height * 12000 / 2073600, 2500L, 60000L); }

long even_width_for(long lines) { return (16 * lines / 9) & ~1L; }

// "1.23 s", or "–" when not measured.
std::string figure_text(std::optional<double> value, const std::string& unit, int decimals = 2) {
  return value ? bench::shown(value, decimals) + unit : bench::shown(std::nullopt);
}

std::optional<double> scaled(std::optional<double> value, double factor) {
  if (!value) return std::nullopt;
  return *value * factor;
}

struct FileFigures {
  double duration_s = 0.0;
  double judged_s = 0.0;  // the span the distinct frames are counted over
  long distinct_frames = 0;
  double bytes_per_s = 0.0;
};

// Duration from ffprobe, size, and distinct frames: what ffmpeg's mpdecimate
// keeps (a repeated frame is dropped), counted over the first `painted_s` of
// the file only: the program's file goes on for its stop after the game has
// gone, and a still desktop there would count against it. None when any
// cannot be read (the fault is counted).
std::optional<FileFigures> read_file_figures(const fs::path& file, double painted_s) {
  const std::string name = common::path_to_utf8(file);
  const std::optional<double> duration_s = bench::file_duration_s(file);
  if (!duration_s) return std::nullopt;
  if (*duration_s <= 0.0) {
    bench::fault(fmt::format("{} has no length (ffprobe gave {} s)", name, *duration_s));
    return std::nullopt;
  }
  std::error_code error;
  const auto size_bytes = fs::file_size(file, error);
  if (error) {
    bench::fault(fmt::format("the size of {} cannot be read: {}", name, common::error_message(error)));
    return std::nullopt;
  }
  FileFigures figures;
  figures.duration_s = *duration_s;
  figures.judged_s = std::min(*duration_s, painted_s);
  figures.bytes_per_s = static_cast<double>(size_bytes) / *duration_s;
  const std::optional<long> distinct = bench::distinct_frames(file, figures.judged_s);
  if (!distinct) return std::nullopt;
  figures.distinct_frames = *distinct;
  return figures;
}

struct RoundFigures {
  std::string who;
  std::optional<double> cpu_s;  // none when the tree's CPU could not be read
  FileFigures file;
  double painted_fps = 0.0;
  std::string load;
  std::optional<double> detection_s;
  std::optional<double> muxer_s;  // window shown -> the muxer helper runs
  std::optional<double> exit_to_file_s;
  std::string obs_skipped;  // "a/b (p%)"
  std::string obs_lagged;
};

std::optional<double> cpu_per_recorded_s(const RoundFigures& round) {
  return scaled(round.cpu_s, 1.0 / round.file.duration_s);
}
std::optional<double> distinct_share(const RoundFigures& round) {
  return static_cast<double>(round.file.distinct_frames) / (round.file.judged_s * kFps);
}

std::string last_match(const std::string& text, const std::regex& pattern) {
  std::string found = "-";
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    found = (*it)[1].str();
  }
  return found;
}

void set_resolution(test_support::ProgramSandbox& sandbox, long lines) {
  std::ifstream in(sandbox.config_file(), std::ios::binary);
  auto config = nlohmann::ordered_json::parse(in);
  config["resolution"] = lines;
  std::ofstream(sandbox.config_file(), std::ios::binary | std::ios::trunc) << config.dump(2);
}

// Why a game did not start, with how its painter then ended when that was
// not by the SIGTERM it was given.
std::string game_start_failure(cost_bench::MovingTextureGame& game) {
  const std::string end = game.quit();
  return "the game did not start: " + game.start_failure() + (end.empty() ? "" : "; " + end);
}

// What kept a painter's round from its figures: the painter did not end
// well on its quit, or its frame counts could not be read. "" when nothing.
std::string painter_fault(cost_bench::MovingTextureGame& game, std::optional<long> frames_at_start,
                          std::optional<long> frames_at_end) {
  const std::string end = game.quit();
  if (!end.empty()) return end;
  if (!frames_at_start || !frames_at_end) return "the painter's frame count could not be read";
  return "";
}

void print_no_figures(const std::string& round) {
  std::printf("  %s: no figures (see the fault above)\n", round.c_str());
  std::fflush(stdout);
}

class CostBench {
 public:
  CostBench(test_support::ProgramSandbox& sandbox, bench::ProgramWatch& watch, int record_s)
      : sandbox_(sandbox), watch_(watch), record_s_(record_s) {}

  // False once a program stuck in a step, or a fresh program that did not
  // come up, has ended the rounds.
  bool going_on() const { return going_on_; }

  std::optional<RoundFigures> record_with_program(int round_number) {
    const std::string label = fmt::format("ravlo round {}", round_number);
    RoundFigures round;
    round.who = "ravlo";
    round.load = bench::load_average();
    const bench::LogMark mark = bench::mark_log(sandbox_);
    auto fail = [&](const std::string& what) -> std::optional<RoundFigures> {
      going_on_ = watch_.fail_run(label, what, mark);
      return std::nullopt;
    };
    if (watch_.wait(kStepLimit, [&] { return !sandbox_.find_recording(); }) != bench::Step::Done) {
      return fail("the last recording did not end");
    }
    const std::size_t saved_before = sandbox_.saved_files().size();
    const std::size_t log_offset = sandbox_.log_text().size();
    const std::optional<double> cpu_before_s = bench::tree_cpu_seconds(sandbox_.pid());
    cost_bench::MovingTextureGame game(sandbox_.root() / "game", kGameExe);
    const auto shown = Clock::now();  // the painter reports once its window is mapped
    if (!game.ok()) return fail(game_start_failure(game));
    // The muxer helper starts once the capture and the encoders are set up;
    // it creates rec.mp4 when the first encoded packet brings the headers.
    const std::string file_in_helper_args = common::path_to_utf8(sandbox_.out_dir() / ".ravlo-tmp");
    if (watch_.wait(kStepLimit, [&] {
          if (!round.muxer_s && test_support::process_mentions(file_in_helper_args)) round.muxer_s = seconds_since(shown);
          return sandbox_.find_recording().has_value();
        }) != bench::Step::Done) {
      return fail("no recording started");
    }
    round.detection_s = seconds_since(shown);
    if (!round.muxer_s) bench::fault(label + ": the muxer helper was not seen before rec.mp4 appeared");
    const std::optional<long> frames_at_start = game.frames_painted();
    const auto recording_from = Clock::now();
    if (!watch_.pass(std::chrono::seconds(record_s_))) return fail("while recording");
    const double painted_s = seconds_since(recording_from);
    const std::optional<long> frames_at_end = game.frames_painted();
    const std::string game_fault = painter_fault(game, frames_at_start, frames_at_end);
    const auto gone = Clock::now();
    // The round gives no figures then, but its file is still awaited: the
    // next round starts from a program at rest.
    if (!game_fault.empty()) bench::fault(fmt::format("{}: {}; the round gives no figures", label, game_fault));
    if (watch_.wait(kStepLimit, [&] { return sandbox_.saved_files().size() > saved_before; }) != bench::Step::Done) {
      return fail("no file saved");
    }
    round.exit_to_file_s = seconds_since(gone);
    // The file is in place once the output has stopped; its statistics follow.
    if (!watch_.pass(500ms)) return fail("after the file was saved");
    const std::optional<double> cpu_after_s = bench::tree_cpu_seconds(sandbox_.pid());
    if (cpu_before_s && cpu_after_s) round.cpu_s = *cpu_after_s - *cpu_before_s;
    const fs::path file = newest(sandbox_.saved_files());
    const auto figures = game_fault.empty() ? read_file_figures(file, painted_s) : std::nullopt;
    std::error_code ignored;
    fs::remove(file, ignored);
    if (!game_fault.empty()) return std::nullopt;
    if (!figures) {
      print_no_figures(label);
      return std::nullopt;
    }
    round.file = *figures;
    round.painted_fps = static_cast<double>(*frames_at_end - *frames_at_start) / painted_s;
    const std::string log = sandbox_.log_text().substr(std::min(log_offset, sandbox_.log_text().size()));
    round.obs_skipped = last_match(log, std::regex("skipped frames due to encoding lag: ([^\\n]*)"));
    round.obs_lagged = last_match(log, std::regex("lagged frames due to rendering lag/stalls: ([^\\n]*)"));
    return round;
  }

  std::optional<RoundFigures> record_with_ffmpeg(int round_number, long lines) {
    const std::string label = fmt::format("ffmpeg round {}", round_number);
    RoundFigures round;
    round.who = "ffmpeg";
    round.load = bench::load_average();
    const fs::path file = sandbox_.root() / "ffmpeg.mp4";
    std::error_code ignored;
    fs::remove(file, ignored);
    cost_bench::MovingTextureGame game(sandbox_.root() / "game", kGameExe);
    if (!game.ok()) {
      bench::fault(fmt::format("{}: {}", label, game_start_failure(game)));
      return std::nullopt;
    }
    const std::optional<long> frames_at_start = game.frames_painted();
    const auto from = Clock::now();
    round.cpu_s = run_ffmpeg(label, lines, file);
    const double painted_s = seconds_since(from);
    const std::optional<long> frames_at_end = game.frames_painted();
    const std::string game_fault = painter_fault(game, frames_at_start, frames_at_end);
    if (!game_fault.empty()) bench::fault(fmt::format("{}: {}; the round gives no figures", label, game_fault));
    if (!round.cpu_s || !game_fault.empty()) {
      fs::remove(file, ignored);
      return std::nullopt;
    }
    const auto figures = read_file_figures(file, record_s_);
    fs::remove(file, ignored);
    if (!figures) {
      print_no_figures(label);
      return std::nullopt;
    }
    round.file = *figures;
    round.painted_fps = static_cast<double>(*frames_at_end - *frames_at_start) / painted_s;
    return round;
  }

 private:
  static fs::path newest(const std::vector<fs::path>& files) {
    fs::path best;
    fs::file_time_type best_time{};
    for (const auto& file : files) {
      std::error_code ec;
      const auto time = fs::last_write_time(file, ec);
      if (!ec && (best.empty() || time > best_time)) {
        best = file;
        best_time = time;
      }
    }
    return best;
  }

  // ffmpeg grabs the same monitor, scales it with Lanczos to the program's
  // canvas and encodes it like the program: libx265 ultrafast at the same
  // constant bitrate and key-frame interval, the game's sound as AAC. The CPU
  // seconds ffmpeg used; none when it could not start, failed, died or did
  // not end within its bound (the fault is counted).
  std::optional<double> run_ffmpeg(const std::string& label, long lines, const fs::path& file) const {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      bench::fault(label + ": the display could not be opened to read its size for ffmpeg");
      return std::nullopt;
    }
    const int screen_width = DisplayWidth(display, DefaultScreen(display));
    const int screen_height = DisplayHeight(display, DefaultScreen(display));
    XCloseDisplay(display);
    const long width = even_width_for(lines);
    const std::string kbps = fmt::format("{}k", bitrate_kbps(width, lines));
    const std::string size = fmt::format("{}x{}", screen_width, screen_height);
    const std::string filter = fmt::format("scale={}:{}:flags=lanczos,format=yuv420p", width, lines);
    const std::string x265 = fmt::format("keyint={}:open-gop=0:log-level=error", kKeyframeFrames);
    const std::string duration = std::to_string(record_s_);
    const char* sink = std::getenv("RAVLO_TEST_SINK");
    const std::string monitor = sink != nullptr ? std::string(sink) + ".monitor" : "";
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab", "-framerate",
                                     std::to_string(kFps), "-video_size", size, "-draw_mouse", "0", "-i",
                                     std::getenv("DISPLAY")};
    if (!monitor.empty()) {
      args.insert(args.end(), {"-thread_queue_size", "1024", "-f", "pulse", "-i", monitor});
    }
    args.insert(args.end(), {"-t", duration, "-vf", filter, "-c:v", "libx265", "-preset", "ultrafast", "-b:v", kbps,
                             "-maxrate", kbps, "-bufsize", kbps, "-x265-params", x265});
    if (!monitor.empty()) args.insert(args.end(), {"-c:a", "aac", "-b:a", "160k"});
    args.push_back(common::path_to_utf8(file));
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      close_range(3, ~0U, 0);
      execvp("ffmpeg", argv.data());
      _exit(127);
    }
    if (pid < 0) {
      bench::fault(fmt::format("{}: ffmpeg could not be started: {}", label, std::strerror(errno)));
      return std::nullopt;
    }
    setpgid(pid, pid);  // before any kill, whichever of the two runs first
    rusage usage{};
    const auto limit = std::chrono::seconds(record_s_) + kStepLimit;
    const auto end = test_support::wait_child(pid, limit, &usage);
    if (!end) {
      const bool reaped = test_support::kill_child_group(pid);
      bench::fault(fmt::format("{}: ffmpeg did not end within {} s of its start; its process group was killed{}", label,
                               std::chrono::duration_cast<std::chrono::seconds>(limit).count(),
                               reaped ? "" : fmt::format(" and it was not reaped within {} s",
                                                         test_support::kReapLimit.count())));
      return std::nullopt;
    }
    if (end->signal != 0 || end->exit_code != 0) {
      bench::fault(fmt::format("{}: ffmpeg {}{}", label, test_support::describe(*end),
                               end->exit_code == 127 ? " (it could not be run)" : ""));
      return std::nullopt;
    }
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }

  test_support::ProgramSandbox& sandbox_;
  bench::ProgramWatch& watch_;
  int record_s_ = 0;
  bool going_on_ = true;
};

void print_round(const RoundFigures& round) {
  std::printf("  %-6s cpu/rec-s %5s  distinct %5.1f %%  painted %5.1f fps  %6.0f kbit/s", round.who.c_str(),
              bench::shown(cpu_per_recorded_s(round)).c_str(), *distinct_share(round) * 100.0, round.painted_fps,
              round.file.bytes_per_s * 8.0 / 1000.0);
  if (round.detection_s) {
    std::printf("  detection %.2f s (muxer started at %s)  exit->file %s", *round.detection_s,
                figure_text(round.muxer_s, " s").c_str(), figure_text(round.exit_to_file_s, " s").c_str());
  }
  if (round.who == "ravlo") {
    std::printf("  skipped %s  lagged %s", round.obs_skipped.c_str(), round.obs_lagged.c_str());
  }
  std::printf("  [recorded %.1f s, load %s]\n", round.file.duration_s, round.load.c_str());
  std::fflush(stdout);
}

// From `settled_at` on. False when the program ended meanwhile and no fresh
// one came up.
bool measure_idle(test_support::ProgramSandbox& sandbox, bench::ProgramWatch& watch, Clock::time_point settled_at,
                  int idle_s) {
  const bench::LogMark mark = bench::mark_log(sandbox);
  auto ended = [&] {
    std::printf("idle program: not measured\n");
    return watch.fail_run("idle", "while idle", mark);
  };
  if (!watch.pass(std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(settled_at - Clock::now())))) {
    return ended();
  }
  std::printf("idle program from start-up, over %d s (load %s):\n", idle_s, bench::load_average().c_str());
  const pid_t pid = sandbox.pid();
  const auto threads_before = bench::tree_thread_cpu_seconds(pid);
  const std::optional<double> cpu_before_s = bench::tree_cpu_seconds(pid);
  const auto from = Clock::now();
  if (!watch.pass(std::chrono::seconds(idle_s))) return ended();
  const double wall_s = seconds_since(from);
  const std::optional<double> cpu_after_s = bench::tree_cpu_seconds(pid);
  std::optional<double> cpu_share;
  if (cpu_before_s && cpu_after_s) cpu_share = (*cpu_after_s - *cpu_before_s) / wall_s;
  const auto busiest = bench::busiest_threads(threads_before, bench::tree_thread_cpu_seconds(pid), wall_s);
  std::printf("  CPU, whole process tree: %s of one core   goal: <= 1 %%\n",
              figure_text(scaled(cpu_share, 100.0), " %").c_str());
  for (std::size_t i = 0; i < busiest.size() && i < 10; ++i) {
    std::printf("    %-44s %.2f %%\n", busiest[i].second.c_str(), busiest[i].first * 100.0);
  }
  const auto memory = bench::tree_pss(pid);
  if (!memory) {
    std::printf("  memory, whole process tree: PSS %s   goal: <= 100 MiB\n", bench::shown(std::nullopt).c_str());
    return true;
  }
  std::printf("  memory, whole process tree: PSS %.1f MiB   goal: <= 100 MiB\n",
              static_cast<double>(bench::total_pss_kib(*memory)) / 1024.0);
  for (const auto& process : *memory) {
    std::printf("    %-44s %.1f MiB\n", process.name.c_str(), static_cast<double>(process.pss_kib) / 1024.0);
  }
  return true;
}

// The median of a figure over the rounds that have it.
template <typename Figure>
std::optional<double> median_of(const std::vector<RoundFigures>& rounds, Figure figure) {
  std::vector<double> values;
  for (const auto& round : rounds) {
    if (const std::optional<double> value = figure(round)) values.push_back(*value);
  }
  return bench::median(values);
}

void print_medians(const std::vector<RoundFigures>& ravlo, const std::vector<RoundFigures>& ffmpeg) {
  const auto ravlo_cpu = median_of(ravlo, cpu_per_recorded_s);
  const auto ffmpeg_cpu = median_of(ffmpeg, cpu_per_recorded_s);
  const auto ravlo_distinct = median_of(ravlo, distinct_share);
  const auto ffmpeg_distinct = median_of(ffmpeg, distinct_share);
  std::printf("  median: ravlo %s cpu-s per recorded s, distinct %s; ffmpeg %s, distinct %s\n",
              bench::shown(ravlo_cpu).c_str(), figure_text(scaled(ravlo_distinct, 100.0), " %", 1).c_str(),
              bench::shown(ffmpeg_cpu).c_str(), figure_text(scaled(ffmpeg_distinct, 100.0), " %", 1).c_str());
  std::printf("  ratio ravlo/ffmpeg: cpu %s (goal <= 1.3x), distinct frames %s\n",
              figure_text(bench::ratio(ravlo_cpu, ffmpeg_cpu), "x").c_str(),
              figure_text(bench::ratio(ravlo_distinct, ffmpeg_distinct), "x").c_str());
  std::printf("  detection (window shown -> rec.mp4) median %s (goal <= 1.2 s)\n",
              figure_text(median_of(ravlo, [](const RoundFigures& round) { return round.detection_s; }), " s").c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--paint") return cost_bench::paint_moving_texture(argv[2]);
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "cost_bench needs a desktop: scripts/testenv.sh build/bin/cost_bench\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int record_s = argc > 2 ? std::max(2, std::atoi(argv[2])) : 20;
  std::vector<long> heights;
  for (int i = 3; i < argc; ++i) heights.push_back(std::max(144, std::atoi(argv[i])));
  if (heights.empty()) heights.push_back(720);
  const int idle_s = 20;

  std::printf("cost_bench: %d rounds of %d s per size, %u cores\n", rounds, record_s,
              std::thread::hardware_concurrency());
  bool idle_measured = false;
  for (long lines : heights) {
    // The program reads its settings file at start: one program per size.
    test_support::ProgramSandbox sandbox(fs::temp_directory_path() /
                                        fmt::format("ravlo-cost-bench-{}-{}", getpid(), lines));
    sandbox.write_config("CostGame", kGameExe, "${game}_${time:YYYY-MM-DD HH-mm-ss}");
    set_resolution(sandbox, lines);
    bench::ProgramWatch watch(sandbox, fmt::format("{} lines", lines), test_support::wait_until);
    const auto started_at = Clock::now();
    bool going_on = watch.start();
    if (going_on && !idle_measured) {
      // Once start-up has settled, and before a recording changed the canvas.
      going_on = measure_idle(sandbox, watch, started_at + 5s, idle_s);
      idle_measured = true;
    }
    CostBench bench(sandbox, watch, record_s);
    std::printf("\n%ld lines at %d fps, %ld kbit/s:\n", lines, kFps, bitrate_kbps(even_width_for(lines), lines));
    std::vector<RoundFigures> ravlo;
    std::vector<RoundFigures> ffmpeg;
    for (int round = 0; round < rounds && going_on && bench.going_on(); ++round) {
      // Interleaved, each side first in turn, so a change of load hits both.
      for (int side = 0; side < 2 && bench.going_on(); ++side) {
        const bool program_turn = (side == 0) == (round % 2 == 0);
        auto figures =
            program_turn ? bench.record_with_program(round + 1) : bench.record_with_ffmpeg(round + 1, lines);
        if (!figures) continue;
        print_round(*figures);
        (program_turn ? ravlo : ffmpeg).push_back(*figures);
      }
    }
    print_medians(ravlo, ffmpeg);
    watch.stop();
  }
  std::printf("\n");
  return bench::exit_status();
}
