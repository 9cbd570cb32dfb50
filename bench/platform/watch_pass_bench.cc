// One idle watch pass of the recording thread, as it runs every second while
// no game is recorded: a process snapshot, the built-in games' executables
// matched against it, and the window list. With a few hundred processes
// running and some windows open. Prints the time per pass; run it inside a
// desktop:
//   scripts/testenv.sh build/bin/platform_bench [extra_processes (300)] [passes (200)] [windows (20)]
//
// Started as root, it runs as an ordinary user (uid 65534) with the extra
// processes its own, as on a player's desktop: root's daemons then cost what
// they cost a user. Beside the pass it prints what every kind of /proc call
// costs in one snapshot, and the earlier rule (every process named from
// cmdline, exe link, comm) as the reference.
//
// Faults, each printed with its reason and counted: an extra (sleeping)
// process that did not start, or ended before the bench ended it; the change
// to the ordinary user failing; a display that could not be opened, or its
// windows not all listed 3 s after they were mapped (no figure is measured
// after any of these); a process snapshot that failed (that pass is not
// timed); a window list short of the windows opened; /proc that could not be
// read by the reference or the call-by-call snapshot. The exit status is 1
// when there was any fault, 2 for arguments it refuses (passes must be at
// least 1), else 0. A pass over its target is a figure, not a fault. However
// it ends, its extra processes are ended first (SIGKILL to each one's process
// group, then a bounded wait), and they die with the bench if it crashes.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

#include "faults.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::vector<std::vector<std::string>> kBuiltInGames = {
    {"League of Legends.exe", "LeagueClientUx.exe"},
    {"VALORANT-Win64-Shipping.exe"},
    {"DeltaForceClient-Win64-Shipping.exe"},
    {"r5apex.exe", "r5apex_dx12.exe"},
};

constexpr uid_t kPlayerUid = 65534;
// A sleeper has run `sleep` or failed well within this.
constexpr auto kSleeperStartLimit = 5s;
// The window manager takes on the opened windows within this.
constexpr auto kWindowsListedLimit = 3s;

// A whole number, 0 or more, or none.
std::optional<int> count_argument(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < 0 || value > 1000000) return std::nullopt;
  return static_cast<int>(value);
}

std::string display_name() {
  const char* display = std::getenv("DISPLAY");
  return display == nullptr ? "unset" : display;
}

// A desktop with some windows open, as a player's would be: titled, mapped,
// managed by the window manager.
class OpenWindows {
 public:
  OpenWindows() : display_(XOpenDisplay(nullptr)) {}
  ~OpenWindows() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  OpenWindows(const OpenWindows&) = delete;
  OpenWindows& operator=(const OpenWindows&) = delete;

  // Opens `count` windows and waits until the window list shows them all;
  // false, with the fault counted, when the display is not open or they are
  // not listed within the bound.
  bool show(int count) {
    if (display_ == nullptr) {
      bench::fault(fmt::format("the display could not be opened (DISPLAY={})", display_name()));
      return false;
    }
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
    const auto deadline = Clock::now() + kWindowsListedLimit;
    std::size_t listed = platform::list_top_windows().size();
    while (listed < static_cast<std::size_t>(count) && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      listed = platform::list_top_windows().size();
    }
    if (listed < static_cast<std::size_t>(count)) {
      bench::fault(fmt::format("{} of the {} windows opened were listed {} s after they were mapped (DISPLAY={})",
                               listed, count, kWindowsListedLimit.count(), display_name()));
      return false;
    }
    return true;
  }

 private:
  Display* display_ = nullptr;
};

// A sleeping child in a process group of its own: its pid, or why it did
// not start.
struct StartedSleeper {
  pid_t pid = -1;
  std::string failure;
};

// What a sleeper that did not start sends back before it exits.
struct SleeperFailure {
  int uid_change = 0;  // 1 when the change of user failed, else exec did
  int error = 0;
};

// Runs `sleep` under `uid` when that differs from ours. Only async-signal-safe
// calls between fork and exec.
StartedSleeper start_sleeper(uid_t uid) {
  int result_pipe[2] = {-1, -1};  // closed unread by a successful exec
  if (::pipe2(result_pipe, O_CLOEXEC) != 0) return {-1, fmt::format("pipe: {}", std::strerror(errno))};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    SleeperFailure failure;
    if (uid != ::getuid() && (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)) {
      failure = {1, errno};
    } else {
      // Set after the change of user, which clears it: a bench that crashes
      // leaves no sleeper behind.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(0);
      ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
      failure = {0, errno};
    }
    [[maybe_unused]] const ssize_t written = ::write(result_pipe[1], &failure, sizeof failure);
    ::_exit(127);
  }
  const int fork_error = errno;
  ::close(result_pipe[1]);
  if (pid < 0) {
    ::close(result_pipe[0]);
    return {-1, fmt::format("fork: {}", std::strerror(fork_error))};
  }
  ::setpgid(pid, pid);  // before any kill, whichever of the two runs first
  pollfd result{result_pipe[0], POLLIN, 0};
  const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kSleeperStartLimit).count();
  int polled = -1;
  do {
    polled = ::poll(&result, 1, static_cast<int>(limit_ms));
  } while (polled < 0 && errno == EINTR);
  SleeperFailure failure;
  const ssize_t got = polled == 1 ? ::read(result_pipe[0], &failure, sizeof failure) : -1;
  ::close(result_pipe[0]);
  if (got == 0) return {pid, ""};
  if (!test_support::kill_child_group(pid)) {
    return {-1, fmt::format("sleep did not start within {} s, and was not reaped within {} s of its SIGKILL",
                            kSleeperStartLimit.count(), test_support::kReapLimit.count())};
  }
  if (got != static_cast<ssize_t>(sizeof failure)) {
    return {-1, fmt::format("sleep did not start within {} s", kSleeperStartLimit.count())};
  }
  if (failure.uid_change != 0) {
    return {-1, fmt::format("could not become uid {}: {}", static_cast<unsigned>(uid), std::strerror(failure.error))};
  }
  return {-1, fmt::format("sleep could not start: {}", std::strerror(failure.error))};
}

// The extra processes: sleeping children of this bench.
class Sleepers {
 public:
  Sleepers() = default;
  ~Sleepers() { end(); }
  Sleepers(const Sleepers&) = delete;
  Sleepers& operator=(const Sleepers&) = delete;

  // Starts `count` of them under `uid`; those that did not start are one
  // fault.
  void start(int count, uid_t uid) {
    int failed = 0;
    std::string first_failure;
    for (int i = 0; i < count; ++i) {
      StartedSleeper sleeper = start_sleeper(uid);
      if (sleeper.pid > 0) {
        pids_.push_back(sleeper.pid);
        continue;
      }
      if (++failed == 1) first_failure = sleeper.failure;
    }
    if (failed > 0) {
      bench::fault(fmt::format("{} of {} sleeping processes did not start; the first: {}", failed, count,
                               first_failure));
    }
  }

  // Ends them all: one that had ended already, or is not reaped within the
  // bound after its SIGKILL, is a fault.
  void end() {
    if (pids_.empty()) return;
    const std::size_t started = pids_.size();
    int ended_early = 0;
    std::string first_end;
    std::vector<pid_t> running;
    for (const pid_t pid : pids_) {
      if (const auto end = test_support::wait_child(pid, 0ms)) {
        if (++ended_early == 1) first_end = test_support::describe(*end);
        continue;
      }
      running.push_back(pid);
    }
    pids_.clear();
    // All killed first, so that each is reaped at once rather than one by one.
    for (const pid_t pid : running) test_support::signal_child_group(pid, SIGKILL);
    int not_reaped = 0;
    for (const pid_t pid : running) {
      if (!test_support::kill_child_group(pid)) ++not_reaped;
    }
    if (ended_early > 0) {
      bench::fault(fmt::format("{} of {} sleeping processes ended before the bench ended them; the first {}",
                               ended_early, started, first_end));
    }
    if (not_reaped > 0) {
      bench::fault(fmt::format("{} sleeping processes were not reaped within {} s of SIGKILL", not_reaped,
                               test_support::kReapLimit.count()));
    }
  }

 private:
  std::vector<pid_t> pids_;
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
  if (samples.empty()) {
    std::printf("%-22s no figure (nothing measured)\n", what);
    return;
  }
  std::sort(samples.begin(), samples.end());
  double sum = 0;
  for (const double s : samples) sum += s;
  std::printf("%-22s mean %8.1f us   median %8.1f us   p95 %8.1f us\n", what,
              sum / static_cast<double>(samples.size()), samples[samples.size() / 2],
              samples[samples.size() * 95 / 100]);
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

// False when /proc could not be opened.
bool snapshot_call_by_call(CallCosts& costs) {
  DIR* dir = timed(costs, "opendir", [] { return ::opendir("/proc"); });
  if (dir == nullptr) return false;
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
  return true;
}

// The earlier rule: every entry of /proc named from argv[0], else the exe
// link, else comm; no look at owner or state. None when /proc could not be
// opened.
std::optional<std::size_t> reference_snapshot() {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return std::nullopt;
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

struct Settings {
  int extra_processes = 300;
  int passes = 200;
  int windows = 20;
};

// None when an argument is refused (the reason printed).
std::optional<Settings> read_settings(int argc, char** argv) {
  Settings settings;
  int* const values[] = {&settings.extra_processes, &settings.passes, &settings.windows};
  if (argc > 4) {
    std::fprintf(stderr, "platform_bench: at most 3 arguments\n");
    return std::nullopt;
  }
  for (int i = 1; i < argc; ++i) {
    const auto value = count_argument(argv[i]);
    if (!value) {
      std::fprintf(stderr, "platform_bench: \"%s\" is not a count\n", argv[i]);
      return std::nullopt;
    }
    *values[i - 1] = *value;
  }
  if (settings.passes < 1) {
    std::fprintf(stderr, "platform_bench: passes must be at least 1 (0 passes measure nothing)\n");
    return std::nullopt;
  }
  return settings;
}

// Timed passes of the watch, and what the last of them found.
struct Passes {
  std::vector<double> snapshot_us, match_us, windows_us, pass_us, pass_cpu_us;
  std::optional<std::size_t> processes, windows, matches;  // of the last measured pass
};

Passes time_passes(const Settings& settings) {
  Passes passes;
  int failed_snapshots = 0;
  std::string first_error;
  int short_lists = 0;
  for (int i = 0; i < settings.passes; ++i) {
    const double cpu_start = thread_cpu_us();
    const auto start = Clock::now();
    const auto snapshot = platform::snapshot_processes();
    const auto snapped = Clock::now();
    if (!snapshot.ok()) {
      if (++failed_snapshots == 1) first_error = snapshot.error();
      continue;
    }
    std::size_t found = 0;
    for (const auto& exes : kBuiltInGames) found += platform::matching_processes(snapshot.value(), exes).size();
    const auto matched = Clock::now();
    const auto list = platform::list_top_windows();
    const auto listed = Clock::now();

    passes.snapshot_us.push_back(micros(snapped - start));
    passes.match_us.push_back(micros(matched - snapped));
    passes.windows_us.push_back(micros(listed - matched));
    passes.pass_us.push_back(micros(listed - start));
    passes.pass_cpu_us.push_back(thread_cpu_us() - cpu_start);
    passes.processes = snapshot.value().size();
    passes.windows = list.size();
    passes.matches = found;
    if (list.size() < static_cast<std::size_t>(settings.windows)) ++short_lists;
  }
  if (failed_snapshots > 0) {
    bench::fault(fmt::format("the process snapshot failed in {} of {} passes (not timed); the first: {}",
                             failed_snapshots, settings.passes, first_error));
  }
  if (short_lists > 0) {
    bench::fault(fmt::format("the window list showed fewer than the {} windows opened in {} of {} passes",
                             settings.windows, short_lists, settings.passes));
  }
  return passes;
}

std::string shown_count(std::optional<std::size_t> count) { return count ? std::to_string(*count) : "–"; }

void print_passes(const Settings& settings, const Passes& passes) {
  std::printf("idle watch pass: %s processes, %s listed windows, %s matches, %zu of %d passes measured\n",
              shown_count(passes.processes).c_str(), shown_count(passes.windows).c_str(),
              shown_count(passes.matches).c_str(), passes.pass_us.size(), settings.passes);
  report("process snapshot", passes.snapshot_us);
  report("match built-in games", passes.match_us);
  report("window list", passes.windows_us);
  report("whole pass", passes.pass_us);
  report("whole pass, CPU time", passes.pass_cpu_us);
  std::printf("target: under 2000 us per pass\n\n");
}

void time_reference(const Settings& settings) {
  std::vector<double> reference_cpu_us;
  std::optional<std::size_t> reference_named;
  int failed = 0;
  for (int i = 0; i < settings.passes; ++i) {
    const double cpu_start = thread_cpu_us();
    const auto named = reference_snapshot();
    const double used_us = thread_cpu_us() - cpu_start;
    if (!named) {
      ++failed;
      continue;
    }
    reference_named = named;
    reference_cpu_us.push_back(used_us);
  }
  if (failed > 0) {
    bench::fault(fmt::format("the reference could not open /proc in {} of {} passes", failed, settings.passes));
  }
  std::printf("reference, the earlier snapshot rule (%s entries named, every user and kernel thread):\n",
              shown_count(reference_named).c_str());
  report("  snapshot, CPU time", reference_cpu_us);
}

void time_calls() {
  CallCosts costs;
  constexpr int kCostPasses = 20;
  int measured = 0;
  for (int i = 0; i < kCostPasses; ++i) measured += snapshot_call_by_call(costs) ? 1 : 0;
  std::printf("\nprocess snapshot call by call, per pass (wall time, as uid %u):\n", static_cast<unsigned>(::getuid()));
  if (measured < kCostPasses) {
    bench::fault(fmt::format("/proc could not be opened in {} of {} call-by-call snapshots", kCostPasses - measured,
                             kCostPasses));
  }
  if (measured == 0) {
    std::printf("  no figure (nothing measured)\n");
    return;
  }
  double per_pass_us = 0;
  for (const auto& [what, cost] : costs) {
    const double calls = static_cast<double>(cost.calls) / measured;
    std::printf("  %-20s %7.1f calls  %6.2f us each  %8.1f us\n", what.c_str(), calls, cost.total_us / cost.calls,
                cost.total_us / measured);
    per_pass_us += cost.total_us / measured;
  }
  std::printf("  %-20s %40.1f us\n", "sum", per_pass_us);
}

// Everything but the ending of the sleepers, which the caller does however
// this returns.
void run_bench(const Settings& settings, Sleepers& sleepers) {
  const bool as_player = ::getuid() == 0;
  const uid_t player = as_player ? kPlayerUid : ::getuid();
  sleepers.start(settings.extra_processes, player);
  if (as_player && (setresgid(player, player, player) != 0 || setresuid(player, player, player) != 0)) {
    bench::fault(fmt::format("could not become uid {}: {}", static_cast<unsigned>(player), std::strerror(errno)));
    return;
  }
  OpenWindows open_windows;
  if (!open_windows.show(settings.windows)) return;

  const Passes passes = time_passes(settings);
  print_passes(settings, passes);
  time_reference(settings);
  time_calls();
  if (FILE* load = std::fopen("/proc/loadavg", "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, load) != nullptr) std::printf("load average: %s", line);
    std::fclose(load);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto settings = read_settings(argc, argv);
  if (!settings) {
    std::fprintf(stderr, "usage: platform_bench [extra_processes (300)] [passes, at least 1 (200)] [windows (20)]\n");
    return 2;
  }
  std::printf("platform_bench: %d extra processes, %d passes, %d windows (DISPLAY=%s)\n", settings->extra_processes,
              settings->passes, settings->windows, display_name().c_str());
  std::fflush(stdout);
  Sleepers sleepers;
  run_bench(*settings, sleepers);
  sleepers.end();
  return bench::exit_status();
}
