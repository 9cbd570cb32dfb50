// One idle watch pass of the recording thread, as it runs every second while
// no game is recorded: a process snapshot, the built-in games' executables
// matched against it, and the window list. With a few hundred processes
// running. Prints the time per pass; run it under scripts/testenv.sh to
// include a real window list.
//
// Started as root, it runs as an ordinary user (uid 65534) with the extra
// processes its own, as on a player's desktop: root's daemons then cost what
// they cost a user. Beside the pass it prints what every kind of /proc call
// costs in one snapshot, and the earlier rule (every process named from
// cmdline, exe link, comm) as the reference.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

#include "platform/platform.h"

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

constexpr uid_t kPlayerUid = 65534;

// A sleeping child, under `uid` when that differs from ours.
pid_t start_sleeper(uid_t uid) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (uid != ::getuid() && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) _exit(126);
    execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Time spent in each kind of /proc call during one snapshot, by the rule the
// snapshot follows (see platform/linux/processes.cpp), measured call by call
// (an emptied argv's fallbacks left out: they are rare).
struct CallCost {
  double total_us = 0;
  int calls = 0;
};
using CallCosts = std::map<std::string, CallCost>;

template <class F>
auto timed(CallCosts& costs, const char* what, F&& call) {
  const auto start = Clock::now();
  auto result = call();
  auto& cost = costs[what];
  cost.total_us += micros(Clock::now() - start);
  ++cost.calls;
  return result;
}

// One read of a small /proc file (the kernel hands it whole), then close.
ssize_t read_file(CallCosts& costs, int proc, const char* path, const char* what, char* buffer, std::size_t size) {
  const std::string open_what = std::string("open ") + what;
  const std::string read_what = std::string("read ") + what;
  const int fd = timed(costs, open_what.c_str(), [&] { return ::openat(proc, path, O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return -1;
  const ssize_t got = timed(costs, read_what.c_str(), [&] { return ::read(fd, buffer, size - 1); });
  timed(costs, "close", [&] { return ::close(fd); });
  if (got >= 0) buffer[got] = '\0';
  return got;
}

void snapshot_call_by_call(CallCosts& costs) {
  DIR* dir = timed(costs, "opendir", [] { return ::opendir("/proc"); });
  if (dir == nullptr) return;
  const int proc = ::dirfd(dir);
  const uid_t uid = ::getuid();
  char buffer[4096];
  char path[320];
  for (;;) {
    const dirent* entry = timed(costs, "readdir (per entry)", [&] { return ::readdir(dir); });
    if (entry == nullptr) break;
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    struct stat owner {};
    if (timed(costs, "fstatat pid (owner)", [&] { return ::fstatat(proc, entry->d_name, &owner, 0); }) != 0) continue;
    if (owner.st_uid != uid && owner.st_uid != 0) continue;
    if (owner.st_uid == 0) {
      std::snprintf(path, sizeof path, "%s/status", entry->d_name);
      if (read_file(costs, proc, path, "status", buffer, sizeof buffer) <= 0) continue;
      const char* state = std::strstr(buffer, "\nState:\t");
      if (state == nullptr || state[8] == 'Z' || state[8] == 'X' || std::strstr(buffer, "\nVmSize:") == nullptr) continue;
      const char* uid_line = std::strstr(buffer, "\nUid:");
      if (uid_line == nullptr || std::strtoul(uid_line + 5, nullptr, 10) != uid) continue;
    }
    std::snprintf(path, sizeof path, "%s/cmdline", entry->d_name);
    read_file(costs, proc, path, "cmdline", buffer, sizeof buffer);
  }
  timed(costs, "closedir", [&] { return ::closedir(dir); });
}

// The earlier rule: every entry of /proc named from argv[0], else the exe
// link, else comm; no look at owner or state.
std::size_t reference_snapshot() {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return 0;
  const int proc = ::dirfd(dir);
  char buffer[4096];
  char path[320];
  std::size_t named = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "%s/cmdline", entry->d_name);
    int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
    ssize_t got = fd >= 0 ? ::read(fd, buffer, sizeof buffer) : -1;
    if (fd >= 0) ::close(fd);
    if (got > 0 && buffer[0] != '\0') {
      ++named;
      continue;
    }
    std::snprintf(path, sizeof path, "%s/exe", entry->d_name);
    if (::readlinkat(proc, path, buffer, sizeof buffer) > 0) {
      ++named;
      continue;
    }
    std::snprintf(path, sizeof path, "%s/comm", entry->d_name);
    fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
    got = fd >= 0 ? ::read(fd, buffer, sizeof buffer) : -1;
    if (fd >= 0) ::close(fd);
    if (got > 0) ++named;
  }
  ::closedir(dir);
  return named;
}

}  // namespace

int main(int argc, char** argv) {
  const int extra_processes = argc > 1 ? std::atoi(argv[1]) : 300;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 200;

  const bool as_player = ::getuid() == 0;
  const uid_t player = as_player ? kPlayerUid : ::getuid();
  std::vector<pid_t> children;
  for (int i = 0; i < extra_processes; ++i) {
    if (const pid_t pid = start_sleeper(player); pid > 0) children.push_back(pid);
  }
  if (as_player && (setresgid(player, player, player) != 0 || setresuid(player, player, player) != 0)) {
    std::perror("setresuid");
    return 1;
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

  std::vector<double> reference_cpu_us;
  std::size_t reference_named = 0;
  for (int i = 0; i < passes; ++i) {
    const double cpu_start = thread_cpu_us();
    reference_named = reference_snapshot();
    reference_cpu_us.push_back(thread_cpu_us() - cpu_start);
  }
  CallCosts costs;
  constexpr int kCostPasses = 20;
  for (int i = 0; i < kCostPasses; ++i) snapshot_call_by_call(costs);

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
  std::printf("target: under 2000 us per pass\n\n");
  std::printf("reference, the earlier snapshot rule (%zu entries named, every user and kernel thread):\n",
              reference_named);
  report("  snapshot, CPU time", reference_cpu_us);
  std::printf("\nprocess snapshot call by call, per pass (wall time, as uid %u):\n", static_cast<unsigned>(::getuid()));
  double per_pass_us = 0;
  for (const auto& [what, cost] : costs) {
    const double calls = static_cast<double>(cost.calls) / kCostPasses;
    std::printf("  %-20s %7.1f calls  %6.2f us each  %8.1f us\n", what.c_str(), calls,
                cost.total_us / cost.calls, cost.total_us / kCostPasses);
    per_pass_us += cost.total_us / kCostPasses;
  }
  std::printf("  %-20s %40.1f us\n", "sum", per_pass_us);
  if (FILE* load = std::fopen("/proc/loadavg", "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, load) != nullptr) std::printf("load average: %s", line);
    std::fclose(load);
  }
  return 0;
}
