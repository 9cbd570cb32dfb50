// How soon the save window is up after a game exits: the real program records
// a stand-in game with continuing after exit; from the moment the game is
// gone to the moment the save page has filled in the choice (its reveal_save
// call is in the log) and its window is viewable on the screen. And how soon
// typing reaches it: from the exit on, a key is typed every 20 ms until the
// window has been up for a while; the name saved is the tail of what was
// typed, so its length tells the first key that reached the name field.
// Then the choice: from the key that saves to the file saved (the output's
// stop). Median and slowest of the runs, this build beside another named
// with --old (run first, under the same desktop).
// Then the stops, without continuing after exit: a game's exit to its file
// saved, a second game started right after to its recording started, the
// tray's "结束录制并保存" to the file saved (through a stand-in tray host that
// owns org.kde.StatusNotifierWatcher on the session bus), each file's
// duration (ffprobe) against the time recorded and its distinct frames a
// second (ffmpeg), the encoder's own account (frames handed to it, encoded,
// left out, how far it fell behind), with the load each run began at (run it
// beside `stress-ng --cpu 16` for a busy machine).
// With --with-xim the exits run twice more for this build on a Chinese desktop
// with the IBus daemon and its XIM server: typing through IBus's own GTK
// module, then through XIM (whose pages draw with compositing); each prints
// the program tree's CPU and its memory while the window is up.
//
// It measures and prints, and never steps in. A figure over its goal or
// bound (a slow window or stop, a muxer helper the program had to end) is a
// figure, printed with what the program logged. A fault is printed once
// with its reason ("FAULT:") and counted: the program died, exited or did
// not quit within its bound (a fresh program then takes the runs that
// follow); a stand-in game that died or exited before the bench quit it
// (its run gives no figure); a step that did not come within its bound;
// the tray host without its bus name; the IBus daemon or its XIM server not
// up with --with-xim; a tool (ffprobe, ffmpeg, xdotool, xprop, ibus) that
// could not start, failed, was killed at its bound or printed what does not
// parse; a figure that could not be read (the tree's CPU or memory, a file's
// duration or frames, the encoder's summary); a run whose typed keys never
// reached the name field. A figure not measured is printed as "–", never as 0. The exit
// status is 1 when there was any fault, else 0.
//   scripts/testenv.sh build/bin/save_window_bench [runs] [--old PATH] [--stops-only | --exits-only]
//                                                  [--with-xim]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/path_text.h"
#include "faults.h"
#include "figures.h"
#include "game_window.h"
#include "input_method_desktop.h"
#include "media_read.h"
#include "proc_tree.h"
#include "program_log.h"
#include "program_watch.h"
#include "support/dbus_standins.h"
#include "support/program_run.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The stand-in games' executables, named for this bench process: the program
// watches every process of the user, and a bench running beside this one
// (or its leftovers) must not pass for our game.
const std::string kGameExe = fmt::format("SaveGame-{}.x86_64", ::getpid());
constexpr const char* kRevealLine = "save 页面调用 reveal_save";
constexpr const char* kPausedLine = "已退出，已暂停音画并等待选择";
// The encoder's own account of a recording, logged when it closes.
constexpr const char* kEncoderSummaryLine = "[ravlo-hevc] 编码器收到";
// A window later than this after the exit prints what the program logged.
constexpr double kSlowWindowS = 3.0;
// A stop (to the file saved) or a recording start later than this is printed
// with what the program logged, and counted.
constexpr double kSlowStopS = 5.0;
// How long a bench waits for a step before it calls the run failed: far
// beyond any bound, so a stuck stop shows as slow rather than as a failure.
// A program that dies ends the wait at once.
constexpr auto kStepLimit = 300s;

// The program looks for games once a second, so an exit waits for the next
// look. The exits are spread over that second run by run: a build whose
// recording starts sooner or later after a look is not measured at another
// point of the cycle.
std::chrono::milliseconds exit_phase(int run, int runs) { return std::chrono::milliseconds(1000 * (run - 1) / runs); }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// A window may go between listing it and reading it.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Whether a managed window titled "保存录像" is viewable.
class SaveWindowWatch {
 public:
  SaveWindowWatch() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    XSetErrorHandler(ignore_x_error);
    client_list_ = XInternAtom(display_, "_NET_CLIENT_LIST", False);
    wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
  }
  ~SaveWindowWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  SaveWindowWatch(const SaveWindowWatch&) = delete;
  SaveWindowWatch& operator=(const SaveWindowWatch&) = delete;

  // The display could be opened; else no window is ever seen.
  bool ready() const { return display_ != nullptr; }

  bool shows() const {
    if (display_ == nullptr) return false;
    for (Window window : clients()) {
      if (title(window) != "保存录像") continue;
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable) return true;
    }
    return false;
  }

 private:
  std::vector<Window> clients() const {
    std::vector<Window> windows;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), client_list_, 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
      const auto* list = reinterpret_cast<const Window*>(data);
      windows.assign(list, list + count);
    }
    if (data != nullptr) XFree(data);
    return windows;
  }

  std::string title(Window window) const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display_, window, wm_name_, 0, 256, False, utf8_, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      text.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return text;
  }

  Display* display_ = nullptr;
  Atom client_list_ = None;
  Atom wm_name_ = None;
  Atom utf8_ = None;
};

// xdotool presses a key in a blink; this is far beyond.
constexpr auto kKeyLimit = 10s;

// Presses Enter in the focused window: why it could not, or "" when it did.
std::string press_enter() { return test_support::run_tool({"xdotool", "key", "Return"}, kKeyLimit).failure(); }

// Types lower-case letters one by one and remembers when each was sent.
class Typist {
 public:
  Typist() : display_(XOpenDisplay(nullptr)) {}
  ~Typist() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;

  // The display could be opened; else no key is typed.
  bool can_type() const { return display_ != nullptr; }

  void type_next() {
    if (display_ == nullptr) return;
    const char letter = static_cast<char>('a' + typed_.size() % 26);
    const KeySym symbol = XStringToKeysym(std::string(1, letter).c_str());
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
    typed_ += letter;
    sent_.push_back(Clock::now());
  }

  // When the first key of `name` was sent, when `name` is the tail of what
  // was typed; none when the field holds anything else.
  std::optional<Clock::time_point> first_key_of(const std::string& name) const {
    if (name.empty() || name.size() > typed_.size()) return std::nullopt;
    if (typed_.compare(typed_.size() - name.size(), name.size(), name) != 0) return std::nullopt;
    return sent_[typed_.size() - name.size()];
  }

 private:
  Display* display_ = nullptr;
  std::string typed_;
  std::vector<Clock::time_point> sent_;
};

struct ExitFigures {
  std::vector<double> window_s;
  std::vector<double> first_key_s;
  std::vector<double> choice_to_saved_s;  // the saving key to the file saved
  std::vector<double> window_pss_mib;     // the whole tree, once the window is up
  std::optional<double> cpu_s;            // the whole tree over the runs of its last program
  double wall_s = 0.0;                    // the time that CPU was measured over, with it
  std::string cpu_missing = "no run";     // why there is no CPU figure
  int slow_runs = 0;         // a window or a stop over its bound
  int failed_runs = 0;       // the program died or exited, or a step never came
  int stops_over_bound = 0;  // the program did not quit in time
  int fresh_programs = 0;    // each after the program ended
  int helpers_ended = 0;     // by the program, as it logged
};

// A fresh program offers what the one that ended left behind in its save
// window; saved under the name offered, so that the next run's window is the
// run's own. False when the window does not let them go (a fault, counted;
// a program that ended meanwhile is its stop's to report).
bool save_left_recordings(test_support::ProgramSandbox& sandbox, bench::ProgramWatch& program_watch,
                          const SaveWindowWatch& watch, const std::string& label) {
  auto waiting = [&] {
    const auto pending = sandbox.read_config().value("pending", nlohmann::json::array());
    return pending.is_array() ? pending.size() : 0;
  };
  const std::size_t left = waiting();
  if (left == 0) return true;
  std::printf("    the fresh program offers %zu recording(s) left behind; saved under the name offered\n", left);
  std::string key_failure;
  const bench::Step step = program_watch.wait(kStepLimit, [&] {
    if (watch.shows()) key_failure = press_enter();
    return !key_failure.empty() || (waiting() == 0 && !watch.shows());
  });
  if (!key_failure.empty()) {
    bench::fault(fmt::format("{}: saving what the ended program left: {}", label, key_failure));
    return false;
  }
  if (step == bench::Step::OverLimit) {
    bench::fault(fmt::format("{}: what the ended program left still waits for a name after {} s: {}", label,
                             kStepLimit.count(),
                             sandbox.read_config().value("pending", nlohmann::json::array()).dump()));
  }
  return step == bench::Step::Done;
}

ExitFigures run_exits(const fs::path& program, const std::string& label, int runs) {
  ExitFigures figures;
  std::vector<double>& exit_to_window_s = figures.window_s;
  test_support::ProgramSandbox sandbox(fs::temp_directory_path() /
                                      fmt::format("ravlo-save-window-bench-{}-{}", getpid(), label));
  sandbox.use_program(program);
  sandbox.write_config("SaveGame", kGameExe, "${game}_${time:YYYY-MM-DD HH-mm-ss}");
  auto config = sandbox.read_config();
  config["continue_after_exit"] = true;
  std::ofstream(sandbox.config_file(), std::ios::binary | std::ios::trunc) << config.dump(2);
  bench::ProgramWatch program_watch(sandbox, label, test_support::wait_until);
  auto counted = [&] {
    figures.failed_runs = program_watch.failed_runs();
    figures.stops_over_bound = program_watch.stops_over_bound();
    figures.fresh_programs = program_watch.fresh_programs();
    return figures;
  };
  std::printf("%s (%s):\n", label.c_str(), program.c_str());
  SaveWindowWatch watch;
  if (!watch.ready()) {
    bench::fault(fmt::format("{}: the display {} could not be opened to watch for the save window", label,
                             std::getenv("DISPLAY")));
    return counted();
  }
  if (!program_watch.start()) return counted();
  // The CPU figure is of one program: it starts again with a fresh one.
  std::optional<double> cpu_start_s = bench::tree_cpu_seconds(sandbox.pid());
  auto wall_start = Clock::now();
  int cpu_program = program_watch.fresh_programs();
  for (int run = 1; run <= runs; ++run) {
    const bench::LogMark run_mark = bench::mark_log(sandbox);
    // False when the part ends; a fresh program in place of one that ended
    // goes on, and the CPU figure starts again with it.
    auto fail = [&](const std::string& what) {
      if (!program_watch.fail_run(fmt::format("{} run {}", label, run), what, run_mark)) return false;
      if (!save_left_recordings(sandbox, program_watch, watch, label)) return false;
      cpu_start_s = bench::tree_cpu_seconds(sandbox.pid());
      wall_start = Clock::now();
      cpu_program = program_watch.fresh_programs();
      return true;
    };
    if (program_watch.wait(kStepLimit, [&] { return !sandbox.find_recording() && !watch.shows(); }) !=
        bench::Step::Done) {
      if (fail("the last recording or its save window did not go")) continue;
      break;
    }
    const std::size_t saved_before = sandbox.saved_files().size();
    const std::size_t reveals_before = count_of(sandbox.log_text(), kRevealLine);
    const int helpers_ended_before = bench::helpers_ended(sandbox);
    std::optional<engine_test::FakeGame> game;
    game.emplace(sandbox.root() / "game", kGameExe);
    if (!game->ok()) {
      if (fail("the game did not start")) continue;
      break;
    }
    if (program_watch.wait(60s, [&] { return sandbox.find_recording().has_value(); }) != bench::Step::Done) {
      if (fail("no recording started")) continue;
      break;
    }
    if (!program_watch.pass(3s + exit_phase(run, runs))) {
      if (fail("while recording")) continue;
      break;
    }
    const std::string load = bench::load_average();
    const bench::LogMark exit_mark = bench::mark_log(sandbox);
    const std::size_t pauses_before = count_of(sandbox.log_text(), kPausedLine);
    if (const std::string end = game->quit(); !end.empty()) {
      // The program saw that exit long ago, and its save window waits for a
      // choice no run of this part makes.
      bench::fault(fmt::format("{} run {}: the game {}; the run gives no figure and the part ends", label, run, end));
      break;
    }
    const auto gone = Clock::now();
    game.reset();
    Typist typist;
    if (!typist.can_type()) {
      bench::fault(fmt::format("{} run {}: the display could not be opened to type", label, run));
    }
    // Each step's first sighting: the exit seen and the recording paused, the
    // page filled in, the window viewable; shown is the last of them.
    std::optional<Clock::time_point> paused_at;
    std::optional<Clock::time_point> filled_at;
    std::optional<Clock::time_point> viewable_at;
    std::optional<Clock::time_point> shown_at;
    // Keys until the window has been up for a second; before it shows they
    // go to the bare desktop.
    while (seconds_since(gone) < 60.0 && (!shown_at || Clock::now() - *shown_at < 1s) &&
           !program_watch.has_ended()) {
      typist.type_next();
      std::this_thread::sleep_for(20ms);
      const std::string log = sandbox.log_text();
      if (!paused_at && count_of(log, kPausedLine) > pauses_before) paused_at = Clock::now();
      if (shown_at) continue;
      if (!filled_at && count_of(log, kRevealLine) > reveals_before) filled_at = Clock::now();
      if (!viewable_at && watch.shows()) viewable_at = Clock::now();
      if (filled_at && viewable_at) shown_at = std::max(*filled_at, *viewable_at);
    }
    if (!shown_at) {
      if (fail("the save window did not show")) continue;
      break;
    }
    auto since_gone = [&](const std::optional<Clock::time_point>& at) -> std::optional<double> {
      if (!at) return std::nullopt;
      return std::chrono::duration<double>(*at - gone).count();
    };
    exit_to_window_s.push_back(*since_gone(shown_at));
    std::optional<double> pss_mib;
    if (const auto tree = bench::tree_pss(sandbox.pid())) {
      pss_mib = static_cast<double>(bench::total_pss_kib(*tree)) / 1024.0;
      figures.window_pss_mib.push_back(*pss_mib);
    }
    if (!paused_at) {
      bench::fault(fmt::format("{} run {}: the program did not log its pause (\"{}\") by a second after the window "
                               "showed",
                               label, run, kPausedLine));
    }
    std::printf("  run %d: exit -> save window with its choice %.2f s (paused %s, page filled %s, viewable %s)", run,
                exit_to_window_s.back(), bench::shown(since_gone(paused_at)).c_str(),
                bench::shown(since_gone(filled_at)).c_str(), bench::shown(since_gone(viewable_at)).c_str());
    if (exit_to_window_s.back() > kSlowWindowS) {
      std::printf("\n    slow window:\n%s", bench::log_since(sandbox, exit_mark).c_str());
      if (exit_to_window_s.back() > kSlowStopS) ++figures.slow_runs;
    }
    std::fflush(stdout);
    // Saved under the offered name; the window goes away.
    const bench::LogMark choice_mark = bench::mark_log(sandbox);
    std::optional<Clock::time_point> chosen_at;
    std::string key_failure;
    auto saved = [&] {
      if (watch.shows()) {
        key_failure = press_enter();
        if (!key_failure.empty()) return true;
        if (!chosen_at) chosen_at = Clock::now();
      }
      return sandbox.saved_files().size() > saved_before && !watch.shows();
    };
    const bench::Step saving = program_watch.wait(kStepLimit, saved);
    if (!key_failure.empty()) {
      if (fail("the saving key could not be pressed: " + key_failure)) continue;
      break;
    }
    if (saving != bench::Step::Done || !chosen_at) {
      if (fail("the choice was not saved")) continue;
      break;
    }
    figures.choice_to_saved_s.push_back(seconds_since(*chosen_at));
    const int ended = bench::helpers_ended(sandbox) - helpers_ended_before;
    figures.helpers_ended += ended;
    std::string name;
    for (const auto& file : sandbox.saved_files()) {
      const std::string stem = common::path_to_utf8(file.stem());
      if (typist.first_key_of(stem)) name = stem;
    }
    if (const auto first = typist.first_key_of(name)) {
      figures.first_key_s.push_back(std::chrono::duration<double>(*first - gone).count());
      std::printf("   exit -> first typed key in the field %.2f s", figures.first_key_s.back());
    } else {
      std::printf("   exit -> first typed key in the field –");
    }
    std::printf("   choice -> saved %.2f s   [load %s, tree PSS %s MiB]\n", figures.choice_to_saved_s.back(),
                load.c_str(), bench::shown(pss_mib, 0).c_str());
    // A display that could not be typed on is counted already.
    if (name.empty() && typist.can_type()) {
      bench::fault(fmt::format("{} run {}: no typed key reached the name field (the name saved is not the tail of "
                               "the keys typed): {}",
                               label, run, sandbox.saved_files_text()));
    }
    if (ended > 0) std::printf("    the program ended %d stuck muxer helper(s)\n", ended);
    if (figures.choice_to_saved_s.back() > kSlowStopS || ended > 0) {
      ++figures.slow_runs;
      std::printf("    slow stop:\n%s", bench::log_since(sandbox, choice_mark).c_str());
    }
    std::fflush(stdout);
  }
  if (program_watch.has_ended()) {
    figures.cpu_missing = "the program had ended";
  } else if (program_watch.fresh_programs() != cpu_program) {
    figures.cpu_missing = "a fresh program replaced the one measured before the part ended";
  } else {
    const std::optional<double> cpu_end_s = bench::tree_cpu_seconds(sandbox.pid());
    if (cpu_start_s && cpu_end_s) {
      figures.cpu_s = *cpu_end_s - *cpu_start_s;
      figures.wall_s = seconds_since(wall_start);
    } else {
      figures.cpu_missing = "the tree's CPU could not be read";
    }
  }
  program_watch.stop();
  return counted();
}

const std::string kSecondExe = fmt::format("NextGame-{}.x86_64", ::getpid());
constexpr auto kRecorded = 10s;
constexpr const char* kTrayHostName = "org.kde.StatusNotifierWatcher";
// The bus grants a free name at once; a name still not ours by then is held
// by another process.
constexpr auto kTrayHostLimit = 30s;

struct StopFigures {
  std::vector<double> exit_to_saved_s;
  std::vector<double> second_start_s;
  std::vector<double> tray_to_saved_s;
  std::vector<double> exit_file_gap_s;  // file duration minus time recorded
  std::vector<double> tray_file_gap_s;
  std::vector<double> distinct_per_s;
  int slow_runs = 0;         // a stop or a start over its bound
  int failed_runs = 0;       // the program died or exited, or a step never came
  int stops_over_bound = 0;  // the program did not quit in time
  int fresh_programs = 0;    // each after the program ended
  int helpers_ended = 0;     // by the program, as it logged
};

// "+0.12" or "-0.12"; "–" when not measured.
std::string signed_shown(std::optional<double> value) {
  if (!value) return "–";
  return fmt::format("{:+.2f}", *value);
}

// A file's duration against the time recorded; none when its duration was not read.
std::optional<double> file_gap_s(std::optional<double> duration_s, double recorded_s) {
  if (!duration_s) return std::nullopt;
  return *duration_s - recorded_s;
}

// Frames ffmpeg's mpdecimate keeps (a repeat is dropped), a second of file;
// none when its duration or its frames cannot be read (the fault counted)
// or it lasts no time.
std::optional<double> distinct_frames_per_s(const fs::path& file, std::optional<double> duration_s) {
  if (!duration_s || *duration_s <= 0.0) return std::nullopt;
  const std::optional<long> frames = bench::distinct_frames(file);
  if (!frames) return std::nullopt;
  return static_cast<double>(*frames) / *duration_s;
}

// The encoder's own account of a recording, logged when it closes: frames
// handed to it, frames encoded, repeats and late frames left out, and how far
// it fell behind. None when it logged none within its bound.
std::optional<std::string> encoder_summary(const test_support::ProgramSandbox& sandbox, std::size_t count_before) {
  testing_support::pump_until([&] { return count_of(sandbox.log_text(), kEncoderSummaryLine) > count_before; }, 10s);
  const std::string log = sandbox.log_text();
  const std::size_t at = log.rfind(kEncoderSummaryLine);
  if (at == std::string::npos || count_of(log, kEncoderSummaryLine) <= count_before) return std::nullopt;
  return log.substr(at, log.find('\n', at) - at);
}

std::optional<fs::path> newest_file(const test_support::ProgramSandbox& sandbox, std::size_t count_before) {
  auto files = sandbox.saved_files();
  if (files.size() <= count_before) return std::nullopt;
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return fs::last_write_time(a) < fs::last_write_time(b);
  });
  return files.back();
}

// The process that owns a bus name, or -1.
pid_t bus_name_pid(testing_support::TrayHost& host, const std::string& bus_name) {
  GVariant* reply = g_dbus_connection_call_sync(
      host.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return -1;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

// Each run: game A recorded for a while and quit, game B started at once;
// A's file saved, B's recording started; B recorded for a while, then the
// tray's "结束录制并保存" and B's file saved.
StopFigures run_stops(const fs::path& program, const std::string& label, int runs) {
  StopFigures figures;
  test_support::ProgramSandbox sandbox(fs::temp_directory_path() /
                                      fmt::format("ravlo-stop-bench-{}-{}", getpid(), label));
  sandbox.use_program(program);
  sandbox.write_config("SaveGame", kGameExe, "${game}_${time:YYYY-MM-DD HH-mm-ss}");
  auto config = sandbox.read_config();
  config["games"].push_back({{"name", "NextGame"}, {"exes", {kSecondExe}}, {"enabled", true}, {"scope", "monitor"}});
  std::ofstream(sandbox.config_file(), std::ios::binary | std::ios::trunc) << config.dump(2);
  std::printf("%s stops (%s):\n", label.c_str(), program.c_str());
  testing_support::TrayHost host;
  if (!testing_support::pump_until([&] { return host.owned(); }, kTrayHostLimit)) {
    const pid_t owner = bus_name_pid(host, kTrayHostName);
    bench::fault(fmt::format("{} stops: the stand-in tray host did not get its bus name {} within {} s{}; no stop "
                             "was run",
                             label, kTrayHostName, kTrayHostLimit.count(),
                             owner > 0 ? fmt::format(" (process {} owns it)", owner) : ""));
    return figures;
  }
  // The running program's tray item: a fresh program registers one of its own.
  std::optional<testing_support::TrayHost::Item> item;
  auto own_item = [&] {
    if (!item && !host.items.empty() && bus_name_pid(host, host.items.back().bus_name) == sandbox.pid()) {
      item = host.items.back();
    }
    return item.has_value();
  };
  auto stop_and_save_id = [&]() -> std::optional<int> {
    for (const auto& entry : host.menu(*item)) {
      if (entry.label == "结束录制并保存") return entry.id;
    }
    return std::nullopt;
  };
  auto pump = [](std::chrono::milliseconds limit, const std::function<bool()>& done) {
    return testing_support::pump_until(done, limit);
  };
  bench::ProgramWatch program_watch(sandbox, label, pump, own_item);
  auto counted = [&] {
    figures.failed_runs = program_watch.failed_runs();
    figures.stops_over_bound = program_watch.stops_over_bound();
    figures.fresh_programs = program_watch.fresh_programs();
    return figures;
  };
  if (!program_watch.start()) return counted();
  for (int run = 1; run <= runs; ++run) {
    const bench::LogMark run_mark = bench::mark_log(sandbox);
    // False when the part ends; a fresh program in place of one that ended
    // goes on.
    auto fail = [&](const std::string& what) {
      item.reset();
      return program_watch.fail_run(fmt::format("{} run {}", label, run), what, run_mark);
    };
    if (program_watch.wait(kStepLimit, [&] { return !sandbox.find_recording().has_value(); }) !=
        bench::Step::Done) {
      if (fail("the last recording did not end")) continue;
      break;
    }
    const int helpers_ended_before = bench::helpers_ended(sandbox);
    const std::size_t a_starts = count_of(sandbox.log_text(), "开始录制 SaveGame");
    const std::size_t b_starts = count_of(sandbox.log_text(), "开始录制 NextGame");
    std::optional<engine_test::FakeGame> game_a;
    game_a.emplace(sandbox.root() / "game-a", kGameExe);
    if (!game_a->ok()) {
      if (fail("the first game did not start")) continue;
      break;
    }
    if (program_watch.wait(60s, [&] { return count_of(sandbox.log_text(), "开始录制 SaveGame") > a_starts; }) !=
        bench::Step::Done) {
      if (fail("no recording of the first game")) continue;
      break;
    }
    const auto a_started = Clock::now();
    if (!program_watch.pass(kRecorded + exit_phase(run, runs))) {
      if (fail("while recording the first game")) continue;
      break;
    }
    const std::string load = bench::load_average();
    const std::size_t saved_before = sandbox.saved_files().size();
    const std::size_t summaries_before = count_of(sandbox.log_text(), kEncoderSummaryLine);
    if (const std::string end = game_a->quit(); !end.empty()) {
      bench::fault(fmt::format("{} run {}: the first game {}; the run gives no figure", label, run, end));
      continue;
    }
    const auto a_gone = Clock::now();
    game_a.reset();
    const double a_recorded_s = std::chrono::duration<double>(a_gone - a_started).count();

    std::optional<engine_test::FakeGame> game_b;
    std::atomic<bool> b_up{false};
    Clock::time_point b_started_at{};
    std::thread starter([&] {
      game_b.emplace(sandbox.root() / "game-b", kSecondExe);
      b_started_at = Clock::now();
      b_up = true;
    });
    std::optional<double> a_saved_s;
    std::optional<double> b_recording_s;
    bool b_failed = false;
    program_watch.wait(kStepLimit, [&] {
      b_failed = b_up && !game_b->ok();
      if (!a_saved_s && sandbox.saved_files().size() > saved_before) a_saved_s = seconds_since(a_gone);
      if (!b_recording_s && b_up && count_of(sandbox.log_text(), "开始录制 NextGame") > b_starts) {
        b_recording_s = seconds_since(b_started_at);
      }
      return b_failed || (a_saved_s && b_recording_s);
    });
    starter.join();
    if (b_failed) {
      if (fail("the second game did not start")) continue;
      break;
    }
    if (!a_saved_s || !b_recording_s) {
      if (fail("the first game's file or the second game's recording never came")) continue;
      break;
    }
    figures.exit_to_saved_s.push_back(*a_saved_s);
    figures.second_start_s.push_back(*b_recording_s);
    const auto a_file = newest_file(sandbox, saved_before);
    const std::optional<double> a_file_s = a_file ? bench::file_duration_s(*a_file) : std::nullopt;
    const std::optional<double> a_gap_s = file_gap_s(a_file_s, a_recorded_s);
    const std::optional<double> a_distinct_per_s = a_file ? distinct_frames_per_s(*a_file, a_file_s) : std::nullopt;
    if (a_gap_s) figures.exit_file_gap_s.push_back(*a_gap_s);
    if (a_distinct_per_s) figures.distinct_per_s.push_back(*a_distinct_per_s);
    const std::optional<std::string> a_encoder = encoder_summary(sandbox, summaries_before);

    const auto b_recording_from = b_started_at + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(*b_recording_s));
    if (!program_watch.pass(kRecorded)) {
      if (fail("while recording the second game")) continue;
      break;
    }
    const std::size_t saved_before_tray = sandbox.saved_files().size();
    const auto id = stop_and_save_id();
    if (!id || !host.click(*item, *id)) {
      if (fail("the tray item could not be clicked")) continue;
      break;
    }
    const auto clicked = Clock::now();
    if (program_watch.wait(kStepLimit, [&] { return sandbox.saved_files().size() > saved_before_tray; }) !=
        bench::Step::Done) {
      if (fail("the tray's stop saved nothing")) continue;
      break;
    }
    figures.tray_to_saved_s.push_back(seconds_since(clicked));
    const double b_recorded_s = std::chrono::duration<double>(clicked - b_recording_from).count();
    const auto b_file = newest_file(sandbox, saved_before_tray);
    const std::optional<double> b_gap_s =
        file_gap_s(b_file ? bench::file_duration_s(*b_file) : std::nullopt, b_recorded_s);
    if (b_gap_s) figures.tray_file_gap_s.push_back(*b_gap_s);
    const std::optional<std::string> b_encoder = encoder_summary(sandbox, summaries_before + 1);
    std::printf("  run %d [load %s]: exit -> saved %.2f s, second game -> recording %.2f s, tray -> saved %.2f s, "
                "file - recorded %s s / %s s, distinct frames %s/s\n",
                run, load.c_str(), figures.exit_to_saved_s.back(), figures.second_start_s.back(),
                figures.tray_to_saved_s.back(), signed_shown(a_gap_s).c_str(), signed_shown(b_gap_s).c_str(),
                bench::shown(a_distinct_per_s, 1).c_str());
    std::printf("    first game's encoder: %s\n    second game's encoder: %s\n",
                a_encoder.value_or("–").c_str(), b_encoder.value_or("–").c_str());
    if (!a_file || !b_file) bench::fault(fmt::format("{} run {}: a saved file could not be found", label, run));
    auto no_summary = [&](const char* game) {
      bench::fault(fmt::format("{} run {}: the {} game's encoder logged no summary (\"{}\") within 10 s of its "
                               "file saved",
                               label, run, game, kEncoderSummaryLine));
    };
    if (!a_encoder) no_summary("first");
    if (!b_encoder) no_summary("second");
    const int ended = bench::helpers_ended(sandbox) - helpers_ended_before;
    figures.helpers_ended += ended;
    if (ended > 0) std::printf("    the program ended %d stuck muxer helper(s)\n", ended);
    if (*a_saved_s > kSlowStopS || *b_recording_s > kSlowStopS || figures.tray_to_saved_s.back() > kSlowStopS ||
        ended > 0) {
      ++figures.slow_runs;
      std::printf("    slow run:\n%s", bench::log_since(sandbox, run_mark).c_str());
    }
    std::fflush(stdout);
    if (const std::string end = game_b->quit(); !end.empty()) {
      bench::fault(fmt::format("{} run {}: the second game {}", label, run, end));
    }
  }
  // A recording still going is the stop's to end; a program that ended
  // meanwhile is the stop's to report.
  program_watch.wait(kStepLimit, [&] { return !sandbox.find_recording().has_value(); });
  program_watch.stop();
  return counted();
}

std::string values_text(const std::vector<double>& values) {
  std::string all;
  for (double value : values) all += fmt::format("{}{:.2f}", all.empty() ? "" : " ", value);
  return all;
}

// Which run of a figure is the worst.
enum class Worst { Largest, Smallest, FarthestFromZero };

std::optional<double> worst_of(const std::vector<double>& values, Worst worst) {
  if (values.empty()) return std::nullopt;
  switch (worst) {
    case Worst::Largest: return *std::max_element(values.begin(), values.end());
    case Worst::Smallest: return *std::min_element(values.begin(), values.end());
    case Worst::FarthestFromZero:
      return *std::max_element(values.begin(), values.end(),
                               [](double a, double b) { return std::abs(a) < std::abs(b); });
  }
  return std::nullopt;
}

// One figure: its median, its worst run, and how many runs exceeded its
// bound; a figure no run measured is shown as absent.
void print_figure(const std::string& label, const std::string& what, const std::vector<double>& values,
                  Worst worst, std::optional<double> bound_s = std::nullopt) {
  if (values.empty()) {
    std::printf("  %-4s %-42s no figure (no run measured it)\n", label.c_str(), what.c_str());
    return;
  }
  std::string over;
  if (bound_s) {
    const auto count = std::count_if(values.begin(), values.end(), [&](double value) { return value > *bound_s; });
    over = fmt::format(", over {:.0f} s: {}", *bound_s, count);
  }
  const char* worst_name = worst == Worst::Largest ? "slowest" : worst == Worst::Smallest ? "fewest" : "widest";
  std::printf("  %-4s %-42s median %7s  %-7s %7s%s   (runs: %s)\n", label.c_str(), what.c_str(),
              bench::shown(bench::median(values)).c_str(), worst_name, bench::shown(worst_of(values, worst)).c_str(),
              over.c_str(), values_text(values).c_str());
}

void print_stops(const std::string& label, const StopFigures& f) {
  print_figure(label, "game exit -> file saved (s)", f.exit_to_saved_s, Worst::Largest, kSlowStopS);
  print_figure(label, "second game's start -> recording (s)", f.second_start_s, Worst::Largest, kSlowStopS);
  print_figure(label, "tray stop-and-save -> file saved (s)", f.tray_to_saved_s, Worst::Largest, kSlowStopS);
  print_figure(label, "exit: file - time recorded (s)", f.exit_file_gap_s, Worst::FarthestFromZero);
  print_figure(label, "tray: file - time recorded (s)", f.tray_file_gap_s, Worst::FarthestFromZero);
  print_figure(label, "distinct frames a second", f.distinct_per_s, Worst::Smallest);
  std::printf("  %-4s runs over a bound: %d; failed: %d; fresh programs after one ended: %d; stops over their "
              "bound: %d; muxer helpers the program ended: %d\n",
              label.c_str(), f.slow_runs, f.failed_runs, f.fresh_programs, f.stops_over_bound, f.helpers_ended);
}

void print_medians(const std::string& label, const ExitFigures& figures) {
  print_figure(label, "exit -> save window drawn with its data (s)", figures.window_s, Worst::Largest, kSlowStopS);
  print_figure(label, "exit -> first typed key seen in the field (s)", figures.first_key_s, Worst::Largest);
  print_figure(label, "choice -> file saved (s)", figures.choice_to_saved_s, Worst::Largest, kSlowStopS);
  print_figure(label, "tree PSS with the window up (MiB)", figures.window_pss_mib, Worst::Largest);
  if (figures.cpu_s) {
    std::printf("  %-4s tree CPU over the exits%s: %s s in %.1f s (%s cores)\n", label.c_str(),
                figures.fresh_programs > 0 ? " of its last program" : "", bench::shown(figures.cpu_s, 1).c_str(),
                figures.wall_s, bench::shown(bench::ratio(figures.cpu_s, figures.wall_s)).c_str());
  } else {
    std::printf("  %-4s tree CPU over the exits: – (%s)\n", label.c_str(), figures.cpu_missing.c_str());
  }
  std::printf("  %-4s runs over a bound: %d; failed: %d; fresh programs after one ended: %d; stops over their "
              "bound: %d; muxer helpers the program ended: %d\n",
              label.c_str(), figures.slow_runs, figures.failed_runs, figures.fresh_programs,
              figures.stops_over_bound, figures.helpers_ended);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "save_window_bench needs a desktop: scripts/testenv.sh build/bin/save_window_bench\n");
    return 2;
  }
  int runs = 5;
  bool stops_only = false;
  bool exits_only = false;
  bool with_xim = false;
  std::optional<fs::path> old_program;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--old" && i + 1 < argc) {
      old_program = common::path_from_utf8(argv[++i]);
    } else if (arg == "--stops-only") {
      stops_only = true;
    } else if (arg == "--exits-only") {
      exits_only = true;
    } else if (arg == "--with-xim") {
      with_xim = true;
    } else {
      runs = std::max(1, std::atoi(arg.c_str()));
    }
  }
  std::printf("save_window_bench: %d exits per build, %u cores\n", runs, std::thread::hardware_concurrency());
  std::printf("load before the runs: %s\n", bench::load_average().c_str());
  ExitFigures old_run;
  ExitFigures new_run;
  if (!stops_only) {
    if (old_program) old_run = run_exits(*old_program, "old", runs);
    new_run = run_exits(RAVLO_PROGRAM_PATH, "new", runs);
  }
  // Both on the same Chinese desktop with the same daemon; only the module differs.
  std::vector<std::pair<std::string, ExitFigures>> im_runs;
  if (with_xim && !stops_only) {
    for (const char* module : {"ibus", "xim"}) {
      bench::InputMethodDesktop desktop(
          {{"LANG", "zh_CN.UTF-8"}, {"GTK_IM_MODULE", module}, {"XMODIFIERS", "@im=ibus"}});
      if (!desktop.ready()) {
        std::printf("%s exits: not run, IBus is not up (its fault above; scripts/install-deps.sh installs it)\n",
                    module);
        break;
      }
      im_runs.emplace_back(module, run_exits(RAVLO_PROGRAM_PATH, module, runs));
    }
  }
  StopFigures old_stops;
  StopFigures new_stops;
  if (!exits_only) {
    if (old_program) old_stops = run_stops(*old_program, "old", runs);
    new_stops = run_stops(RAVLO_PROGRAM_PATH, "new", runs);
  }
  std::printf("summary (goal: the window under 0.5 s):\n");
  if (!stops_only) {
    if (old_program) print_medians("old", old_run);
    print_medians("new", new_run);
    for (const auto& [label, figures] : im_runs) print_medians(label, figures);
  }
  if (!exits_only) {
    if (old_program) print_stops("old", old_stops);
    print_stops("new", new_stops);
  }
  // Slow runs are figures; every fault was counted where it was seen.
  return bench::exit_status();
}
