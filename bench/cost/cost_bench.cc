// What recording costs: the real program records a moving, textured picture,
// and ffmpeg (x11grab + libx265 at the program's bitrate and key-frame
// interval) records the same picture, in interleaved rounds. Prints CPU per
// recorded second of each whole process tree, distinct frames against the
// frame rate, libobs's skipped and lagged frames, file size per second, and
// the program's idle cost from start-up (CPU per thread, PSS of the tree).
// Measures and prints; never fails on a figure. A program that dies or exits
// is printed with how it ended and its log's tail, its round gives no
// figures, and a fresh program takes its place; a step that hangs is printed
// and ends that size. Exits 1 after either, after a stop over its bound, or
// when ffmpeg did not end well.
//   scripts/testenv.sh build/bin/cost_bench [rounds] [seconds] [lines...]
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.h"
#include "moving_texture.h"
#include "proc_tree.h"
#include "program_log.h"
#include "program_watch.h"
#include "support/media_probe.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kGameExe = "CostGame.x86_64";
constexpr int kFps = 60;
constexpr int kKeyframeFrames = 2 * kFps;  // the program's key-frame interval
// The last recording gone, a recording started, a file saved: far beyond any
// seen.
constexpr auto kStepLimit = 120s;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The program's video bitrate for a canvas (kbit/s).
long bitrate_kbps(long width, long height) { return std::clamp(width * height * 12000 / 2073600, 2500L, 60000L); }

long even_width_for(long lines) { return (16 * lines / 9) & ~1L; }

struct FileFigures {
  double duration_s = 0.0;
  double judged_s = 0.0;  // the span the distinct frames are counted over
  long distinct_frames = 0;
  double bytes_per_s = 0.0;
};

// Duration and size from ffprobe. Distinct frames are what ffmpeg's mpdecimate
// keeps (a repeated frame is dropped), counted over the first `painted_s` of
// the file only: the program's file goes on for its stop after the game has
// gone, and a still desktop there would count against it.
std::optional<FileFigures> read_file_figures(const fs::path& file, double painted_s) {
  const auto probe = test_support::probe_file(file);
  if (!probe.is_object() || !probe.contains("format")) return std::nullopt;
  FileFigures figures;
  figures.duration_s = std::stod(probe["format"].value("duration", "0"));
  if (figures.duration_s <= 0.0) return std::nullopt;
  figures.judged_s = std::min(figures.duration_s, painted_s);
  figures.bytes_per_s = static_cast<double>(fs::file_size(file)) / figures.duration_s;
  const std::string progress = test_support::run_command(
      fmt::format("ffmpeg -nostdin -v error -i '{}' -t {:.3f} -map 0:v:0 -vf mpdecimate -fps_mode vfr -f null - "
                  "-progress pipe:1 2>/dev/null",
                  common::path_to_utf8(file), figures.judged_s));
  std::smatch match;
  const std::regex frame_line("frame=(\\d+)");
  for (auto it = std::sregex_iterator(progress.begin(), progress.end(), frame_line); it != std::sregex_iterator();
       ++it) {
    figures.distinct_frames = std::stol((*it)[1].str());
  }
  return figures;
}

struct RoundFigures {
  std::string who;
  double cpu_s = 0.0;
  FileFigures file;
  double painted_fps = 0.0;
  std::string load;
  std::optional<double> detection_s;
  std::optional<double> muxer_s;  // window shown -> the muxer helper runs
  std::optional<double> exit_to_file_s;
  std::string obs_skipped;  // "a/b (p%)"
  std::string obs_lagged;
};

double cpu_per_recorded_s(const RoundFigures& round) {
  return round.file.duration_s > 0 ? round.cpu_s / round.file.duration_s : 0.0;
}
double distinct_share(const RoundFigures& round) {
  return round.file.judged_s > 0 ? static_cast<double>(round.file.distinct_frames) / (round.file.judged_s * kFps) : 0.0;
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

class CostBench {
 public:
  CostBench(test_support::ProgramSandbox& sandbox, bench::ProgramWatch& watch, int record_s)
      : sandbox_(sandbox), watch_(watch), record_s_(record_s) {}

  // False once a program stuck in a step, or a fresh program that did not
  // come up, has ended the rounds.
  bool going_on() const { return going_on_; }
  // ffmpeg runs that could not start, died or exited other than with 0.
  int ffmpeg_faults() const { return ffmpeg_faults_; }

  std::optional<RoundFigures> record_with_program(int round_number) {
    RoundFigures round;
    round.who = "ravlo";
    round.load = bench::load_average();
    const bench::LogMark mark = bench::mark_log(sandbox_);
    auto fail = [&](const std::string& what) -> std::optional<RoundFigures> {
      going_on_ = watch_.fail_run(fmt::format("round {}", round_number), what, mark);
      return std::nullopt;
    };
    if (watch_.wait(kStepLimit, [&] { return !sandbox_.find_recording(); }) != bench::Step::Done) {
      return fail("the last recording did not end");
    }
    const std::size_t saved_before = sandbox_.saved_files().size();
    const std::size_t log_offset = sandbox_.log_text().size();
    const double cpu_before_s = bench::tree_cpu_seconds(sandbox_.pid());
    cost_bench::MovingTextureGame game(sandbox_.root() / "game", kGameExe);
    const auto shown = Clock::now();  // the painter reports once its window is mapped
    if (!game.ok()) return fail("the game did not start");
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
    const long frames_at_start = game.frames_painted();
    const auto recording_from = Clock::now();
    if (!watch_.pass(std::chrono::seconds(record_s_))) return fail("while recording");
    const double painted_s = seconds_since(recording_from);
    round.painted_fps = static_cast<double>(game.frames_painted() - frames_at_start) / painted_s;
    game.quit();
    const auto gone = Clock::now();
    if (watch_.wait(kStepLimit, [&] { return sandbox_.saved_files().size() > saved_before; }) != bench::Step::Done) {
      return fail("no file saved");
    }
    round.exit_to_file_s = seconds_since(gone);
    // The file is in place once the output has stopped; its statistics follow.
    if (!watch_.pass(500ms)) return fail("after the file was saved");
    round.cpu_s = bench::tree_cpu_seconds(sandbox_.pid()) - cpu_before_s;
    const fs::path file = newest(sandbox_.saved_files());
    const auto figures = read_file_figures(file, painted_s);
    if (!figures) return std::nullopt;
    round.file = *figures;
    const std::string log = sandbox_.log_text().substr(std::min(log_offset, sandbox_.log_text().size()));
    round.obs_skipped = last_match(log, std::regex("skipped frames due to encoding lag: ([^\\n]*)"));
    round.obs_lagged = last_match(log, std::regex("lagged frames due to rendering lag/stalls: ([^\\n]*)"));
    std::error_code ignored;
    fs::remove(file, ignored);
    return round;
  }

  std::optional<RoundFigures> record_with_ffmpeg(long lines) {
    RoundFigures round;
    round.who = "ffmpeg";
    round.load = bench::load_average();
    const fs::path file = sandbox_.root() / "ffmpeg.mp4";
    std::error_code ignored;
    fs::remove(file, ignored);
    cost_bench::MovingTextureGame game(sandbox_.root() / "game", kGameExe);
    if (!game.ok()) return std::nullopt;
    const long frames_at_start = game.frames_painted();
    const auto from = Clock::now();
    rusage usage{};
    const auto end = run_ffmpeg(lines, file, usage);
    round.painted_fps = static_cast<double>(game.frames_painted() - frames_at_start) / seconds_since(from);
    game.quit();
    if (!end || end->signal != 0 || end->exit_code != 0) {
      ++ffmpeg_faults_;
      std::printf("  ffmpeg %s\n", end ? test_support::describe(*end).c_str() : "could not be started");
      std::fflush(stdout);
      return std::nullopt;
    }
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    round.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    const auto figures = read_file_figures(file, record_s_);
    if (!figures) return std::nullopt;
    round.file = *figures;
    fs::remove(file, ignored);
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
  // constant bitrate and key-frame interval, the game's sound as AAC.
  std::optional<test_support::ProcessEnd> run_ffmpeg(long lines, const fs::path& file, rusage& usage) const {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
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
      close_range(3, ~0U, 0);
      execvp("ffmpeg", argv.data());
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return std::nullopt;
    return test_support::process_end(status);
  }

  test_support::ProgramSandbox& sandbox_;
  bench::ProgramWatch& watch_;
  int record_s_ = 0;
  bool going_on_ = true;
  int ffmpeg_faults_ = 0;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

void print_round(const RoundFigures& round) {
  std::printf("  %-6s cpu/rec-s %5.2f  distinct %5.1f %%  painted %5.1f fps  %6.0f kbit/s", round.who.c_str(),
              cpu_per_recorded_s(round), distinct_share(round) * 100.0, round.painted_fps,
              round.file.bytes_per_s * 8.0 / 1000.0);
  if (round.detection_s) {
    std::printf("  detection %.2f s (muxer started at %s)  exit->file %.2f s", *round.detection_s,
                round.muxer_s ? fmt::format("{:.2f} s", *round.muxer_s).c_str() : "-", *round.exit_to_file_s);
  }
  if (round.who == "ravlo") {
    std::printf("  skipped %s  lagged %s", round.obs_skipped.c_str(), round.obs_lagged.c_str());
  }
  std::printf("  [recorded %.1f s, load %s]\n", round.file.duration_s, round.load.c_str());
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
  const double cpu_before_s = bench::tree_cpu_seconds(pid);
  const auto from = Clock::now();
  if (!watch.pass(std::chrono::seconds(idle_s))) return ended();
  const double wall_s = seconds_since(from);
  const double cpu_share = (bench::tree_cpu_seconds(pid) - cpu_before_s) / wall_s;
  const auto busiest = bench::busiest_threads(threads_before, bench::tree_thread_cpu_seconds(pid), wall_s);
  std::printf("  CPU, whole process tree: %.2f %% of one core   goal: <= 1 %%\n", cpu_share * 100.0);
  for (std::size_t i = 0; i < busiest.size() && i < 10; ++i) {
    std::printf("    %-44s %.2f %%\n", busiest[i].second.c_str(), busiest[i].first * 100.0);
  }
  const auto memory = bench::tree_pss(pid);
  std::printf("  memory, whole process tree: PSS %.1f MiB   goal: <= 100 MiB\n",
              static_cast<double>(bench::total_pss_kib(memory)) / 1024.0);
  for (const auto& process : memory) {
    std::printf("    %-44s %.1f MiB\n", process.name.c_str(), static_cast<double>(process.pss_kib) / 1024.0);
  }
  return true;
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
  int faults = 0;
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
        auto figures = program_turn ? bench.record_with_program(round + 1) : bench.record_with_ffmpeg(lines);
        if (!figures) continue;
        print_round(*figures);
        (program_turn ? ravlo : ffmpeg).push_back(*figures);
      }
    }
    auto medians = [](const std::vector<RoundFigures>& runs, auto figure) {
      std::vector<double> values;
      for (const auto& run : runs) values.push_back(figure(run));
      return median(values);
    };
    const double ravlo_cpu = medians(ravlo, cpu_per_recorded_s);
    const double ffmpeg_cpu = medians(ffmpeg, cpu_per_recorded_s);
    const double ravlo_distinct = medians(ravlo, distinct_share);
    const double ffmpeg_distinct = medians(ffmpeg, distinct_share);
    std::printf("  median: ravlo %.2f cpu-s per recorded s, distinct %.1f %%; ffmpeg %.2f, distinct %.1f %%\n",
                ravlo_cpu, ravlo_distinct * 100.0, ffmpeg_cpu, ffmpeg_distinct * 100.0);
    std::printf("  ratio ravlo/ffmpeg: cpu %.2fx (goal <= 1.3x), distinct frames %.2fx\n",
                ffmpeg_cpu > 0 ? ravlo_cpu / ffmpeg_cpu : 0.0, ffmpeg_distinct > 0 ? ravlo_distinct / ffmpeg_distinct : 0.0);
    std::vector<double> detection;
    for (const auto& run : ravlo) detection.push_back(*run.detection_s);
    std::printf("  detection (window shown -> rec.mp4) median %.2f s (goal <= 1.2 s)\n", median(detection));
    watch.stop();
    faults += watch.faults() + bench.ffmpeg_faults();
  }
  std::printf("\nfaults (a program died, exited, stuck or slow to stop; ffmpeg failed): %d\n", faults);
  return faults == 0 ? 0 : 1;
}
