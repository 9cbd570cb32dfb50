// One idle watch pass of the recording thread, as it runs every second while
// no game is recorded: a process snapshot, the built-in games' executables
// matched against it, and the window list. With a few hundred processes
// running. Prints the time per pass; run it under scripts/testenv.sh to
// include a real window list.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

#include "platform/platform.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::vector<std::string>> kBuiltInGames = {
    {"League of Legends.exe", "LeagueClientUx.exe"},
    {"VALORANT-Win64-Shipping.exe"},
    {"DeltaForceClient-Win64-Shipping.exe"},
    {"r5apex.exe", "r5apex_dx12.exe"},
};

// A desktop with some windows open, as a player's would be: titled, mapped,
// managed by the window manager. Nothing when there is no display.
class OpenWindows {
 public:
  explicit OpenWindows(int count) : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    for (int i = 0; i < count; ++i) {
      const Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 40 * i, 30 * i, 800, 600, 0, 0, 0);
      const std::string title = "Window " + std::to_string(i);
      XChangeProperty(display_, w, name, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
      XMapWindow(display_, w);
    }
    XSync(display_, False);
    // Let the window manager take them on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (platform::list_top_windows().size() < static_cast<std::size_t>(count) &&
           std::chrono::steady_clock::now() < deadline) {
    }
  }
  ~OpenWindows() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

 private:
  Display* display_ = nullptr;
};

// CPU time of this thread: what a pass costs apart from waiting for a busy
// machine's scheduler.
double thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  double sum = 0;
  for (const double s : samples) sum += s;
  std::printf("%-22s mean %8.1f us   median %8.1f us   p95 %8.1f us\n", what, sum / samples.size(),
              samples[samples.size() / 2], samples[samples.size() * 95 / 100]);
}

}  // namespace

int main(int argc, char** argv) {
  const int extra_processes = argc > 1 ? std::atoi(argv[1]) : 300;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 200;

  std::vector<pid_t> children;
  for (int i = 0; i < extra_processes; ++i) {
    char arg0[] = "sleep";
    char seconds[] = "600";
    char* child_argv[] = {arg0, seconds, nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sleep", nullptr, nullptr, child_argv, environ) == 0) children.push_back(pid);
  }

  OpenWindows open_windows(argc > 3 ? std::atoi(argv[3]) : 20);

  std::vector<double> snapshot_us, match_us, windows_us, pass_us, pass_cpu_us;
  std::size_t processes = 0, windows = 0, matches = 0;
  for (int i = 0; i < passes; ++i) {
    const double cpu_start = thread_cpu_us();
    const auto start = Clock::now();
    const auto snapshot = platform::snapshot_processes();
    const auto snapped = Clock::now();
    std::size_t found = 0;
    if (snapshot.ok()) {
      for (const auto& exes : kBuiltInGames) found += platform::matching_processes(snapshot.value(), exes).size();
    }
    const auto matched = Clock::now();
    const auto list = platform::list_top_windows();
    const auto listed = Clock::now();

    snapshot_us.push_back(micros(snapped - start));
    match_us.push_back(micros(matched - snapped));
    windows_us.push_back(micros(listed - matched));
    pass_us.push_back(micros(listed - start));
    pass_cpu_us.push_back(thread_cpu_us() - cpu_start);
    processes = snapshot.ok() ? snapshot.value().size() : 0;
    windows = list.size();
    matches = found;
  }

  for (const pid_t pid : children) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  std::printf("idle watch pass: %zu processes, %zu listed windows, %zu matches, %d passes%s\n", processes, windows,
              matches, passes, std::getenv("DISPLAY") ? "" : " (no display: empty window list)");
  report("process snapshot", snapshot_us);
  report("match built-in games", match_us);
  report("window list", windows_us);
  report("whole pass", pass_us);
  report("whole pass, CPU time", pass_cpu_us);
  std::printf("target: under 2000 us per pass\n");
  return 0;
}
