// How soon the save window is up after a game exits: the real program records
// a stand-in game with continuing after exit; from the moment the game is
// gone to the moment the save page has filled in the choice (its reveal_save
// call is in the log) and its window is viewable on the screen. Median of the
// runs, this build beside another named with --old (run first, under the same
// desktop). Measures and prints; never fails on a figure.
//   scripts/testenv.sh build/bin/save_window_bench [runs] [--old PATH]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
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

std::vector<double> run_exits(const fs::path& program, const std::string& label, int runs) {
  std::vector<double> exit_to_window_s;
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
    return exit_to_window_s;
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
    const bool shown = engine_test::wait_until(60s, [&] {
      return watch.shows() && count_of(sandbox.log_text(), kRevealLine) > reveals_before;
    });
    if (!shown) {
      std::fprintf(stderr, "%s run %d: the save window did not show\n", label.c_str(), run);
      break;
    }
    exit_to_window_s.push_back(seconds_since(gone));
    std::printf("  run %d: exit -> save window with its choice %.2f s   [load %s]\n", run, exit_to_window_s.back(),
                load.c_str());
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
  }
  sandbox.stop();
  return exit_to_window_s;
}

void print_median(const std::string& label, const std::vector<double>& values) {
  std::string all;
  for (double value : values) all += fmt::format("{}{:.2f}", all.empty() ? "" : " ", value);
  std::printf("  %-4s exit -> save window drawn with its data: median %.2f s (runs: %s)   goal: under 0.5 s\n",
              label.c_str(), median(values), all.c_str());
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
  std::vector<double> old_run;
  if (old_program) old_run = run_exits(*old_program, "old", runs);
  const auto new_run = run_exits(RAVLO_PROGRAM_PATH, "new", runs);
  std::printf("summary:\n");
  if (old_program) print_median("old", old_run);
  print_median("new", new_run);
  return 0;
}
