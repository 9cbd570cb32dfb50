// How soon the save window is up after a game exits: the real program records
// a stand-in game with continuing after exit; from the moment the game is
// gone to the moment the save page has filled in the choice (its reveal_save
// call is in the log) and its window is viewable on the screen. And how soon
// typing reaches it: from the exit on, a key is typed every 20 ms until the
// window has been up for a while; the name saved is the tail of what was
// typed, so its length tells the first key that reached the name field.
// Median of the runs, this build beside another named with --old (run first,
// under the same desktop). Measures and prints; never fails on a figure.
//   scripts/testenv.sh build/bin/save_window_bench [runs] [--old PATH]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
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
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/path_text.h"
#include "game_window.h"
#include "proc_tree.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kGameExe = "SaveGame.x86_64";
constexpr const char* kRevealLine = "save 页面调用 reveal_save";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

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

bool press_enter() { return std::system("xdotool key Return >/dev/null 2>&1") == 0; }

// Types lower-case letters one by one and remembers when each was sent.
class Typist {
 public:
  Typist() : display_(XOpenDisplay(nullptr)) {}
  ~Typist() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;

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
};

ExitFigures run_exits(const fs::path& program, const std::string& label, int runs) {
  ExitFigures figures;
  std::vector<double>& exit_to_window_s = figures.window_s;
  engine_test::ProgramSandbox sandbox(fs::temp_directory_path() /
                                      fmt::format("ravlo-save-window-bench-{}-{}", getpid(), label));
  sandbox.use_program(program);
  sandbox.write_config("SaveGame", kGameExe, "${game}_${time:YYYY-MM-DD HH-mm-ss}");
  auto config = sandbox.read_config();
  config["continue_after_exit"] = true;
  std::ofstream(sandbox.config_file(), std::ios::binary | std::ios::trunc) << config.dump(2);
  if (!sandbox.start() ||
      !engine_test::wait_until(60s, [&] { return sandbox.log_text().find("录制内核已启动") != std::string::npos; })) {
    std::fprintf(stderr, "%s: the program did not come up:\n%s\n", label.c_str(), sandbox.log_text().c_str());
    return figures;
  }
  SaveWindowWatch watch;
  std::printf("%s (%s):\n", label.c_str(), program.c_str());
  for (int run = 1; run <= runs; ++run) {
    while (sandbox.find_recording() || watch.shows()) std::this_thread::sleep_for(20ms);
    const std::size_t saved_before = sandbox.saved_files().size();
    const std::size_t reveals_before = count_of(sandbox.log_text(), kRevealLine);
    std::optional<engine_test::FakeGame> game;
    game.emplace(sandbox.root() / "game", kGameExe);
    if (!game->ok() || !sandbox.wait_for_recording(60s)) {
      std::fprintf(stderr, "%s run %d: no recording started\n", label.c_str(), run);
      break;
    }
    std::this_thread::sleep_for(3s);
    const std::string load = bench::load_average();
    game->quit();
    const auto gone = Clock::now();
    game.reset();
    Typist typist;
    std::optional<Clock::time_point> shown_at;
    // Keys until the window has been up for a second; before it shows they
    // go to the bare desktop.
    while (seconds_since(gone) < 60.0 && (!shown_at || Clock::now() - *shown_at < 1s)) {
      typist.type_next();
      std::this_thread::sleep_for(20ms);
      if (!shown_at && watch.shows() && count_of(sandbox.log_text(), kRevealLine) > reveals_before) {
        shown_at = Clock::now();
      }
    }
    if (!shown_at) {
      std::fprintf(stderr, "%s run %d: the save window did not show\n", label.c_str(), run);
      break;
    }
    exit_to_window_s.push_back(std::chrono::duration<double>(*shown_at - gone).count());
    std::printf("  run %d: exit -> save window with its choice %.2f s", run, exit_to_window_s.back());
    std::fflush(stdout);
    // Saved under the offered name; the window goes away.
    auto saved = [&] {
      if (watch.shows()) (void)press_enter();
      return sandbox.saved_files().size() > saved_before && !watch.shows();
    };
    if (!engine_test::wait_until(20s, saved)) {
      std::printf("  (run %d: ended %d stuck muxer helper(s))\n", run, bench::end_stuck_muxer(sandbox.pid()));
    }
    if (!engine_test::wait_until(120s, saved)) {
      std::fprintf(stderr, "%s run %d: the choice was not saved\n", label.c_str(), run);
      break;
    }
    std::string name;
    for (const auto& file : sandbox.saved_files()) {
      const std::string stem = common::path_to_utf8(file.stem());
      if (typist.first_key_of(stem)) name = stem;
    }
    if (const auto first = typist.first_key_of(name)) {
      figures.first_key_s.push_back(std::chrono::duration<double>(*first - gone).count());
      std::printf("   exit -> first typed key in the field %.2f s", figures.first_key_s.back());
    } else {
      std::printf("   (the name saved is not the tail of the keys typed: %s)", sandbox.saved_files_text().c_str());
    }
    std::printf("   [load %s]\n", load.c_str());
    std::fflush(stdout);
  }
  sandbox.stop();
  return figures;
}

void print_median(const std::string& label, const std::string& what, const std::vector<double>& values) {
  std::string all;
  for (double value : values) all += fmt::format("{}{:.2f}", all.empty() ? "" : " ", value);
  std::printf("  %-4s exit -> %s: median %.2f s (runs: %s)\n", label.c_str(), what.c_str(), median(values),
              all.c_str());
}

void print_medians(const std::string& label, const ExitFigures& figures) {
  print_median(label, "save window drawn with its data", figures.window_s);
  print_median(label, "first typed key seen in the field", figures.first_key_s);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "save_window_bench needs a desktop: scripts/testenv.sh build/bin/save_window_bench\n");
    return 2;
  }
  int runs = 5;
  std::optional<fs::path> old_program;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--old" && i + 1 < argc) {
      old_program = fs::path(argv[++i]);
    } else {
      runs = std::max(1, std::atoi(arg.c_str()));
    }
  }
  std::printf("save_window_bench: %d exits per build, %u cores\n", runs, std::thread::hardware_concurrency());
  std::printf("load before the runs: %s\n", bench::load_average().c_str());
  ExitFigures old_run;
  if (old_program) old_run = run_exits(*old_program, "old", runs);
  const auto new_run = run_exits(RAVLO_PROGRAM_PATH, "new", runs);
  std::printf("summary (goal: the window under 0.5 s):\n");
  if (old_program) print_medians("old", old_run);
  print_medians("new", new_run);
  return 0;
}
