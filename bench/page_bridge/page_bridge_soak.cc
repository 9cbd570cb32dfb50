// The page bridge cycle after cycle, the way the save window uses it: a burst
// of calls answered at once and from another thread, an event, and a call
// answered after the page has been quiet for longer than WebKit keeps its
// script context (it lets it go after ten idle seconds), so that context is
// made and ended again and again while answers cross it. The bridge runs in
// a child process of its own process group: a crash is printed with its
// signal, and a fresh child carries on until the cycles asked for have run.
// With --load, `stress-ng --cpu <cores>` runs beside it (a busy machine).
//   scripts/testenv.sh build/bin/page_bridge_soak [cycles] [--load]
// Prints each report and how each child ended. A fault, printed with
// "FAULT:" and counted: a child that died (in a cycle or after its last
// report), exited before its cycles had run, or exited non-zero after them;
// a cycle answered wrong; a report not within 120 s (the child is killed as
// stuck and the soak stops); a child not ended within 30 s of closing its
// output (killed with its group); a pipe, fork, poll or read that failed;
// cycles asked for that did not run; with --load, stress-ng not running at
// the start (the soak stops at once) or ended before the soak. Exits 1 when
// there was any fault, else 0.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cpu_load.h"
#include "faults.h"
#include "framework/gtk/gtk_app.h"
#include "support/memory_assets.h"
#include "support/process_end.h"
#include "support/tool_run.h"

namespace {

using namespace std::chrono_literals;

// From a child's start to its first report, and from one report to the next.
// A cycle takes up to about 22 s (its late answer comes after 10.5 to 21.5
// s), a start a few: far beyond both, on a loaded machine too.
constexpr auto kReportLimitS = std::chrono::seconds(120);
// From a child closing its output (its last report given) to its end:
// WebKit torn down, far beyond what that takes.
constexpr auto kEndLimitS = std::chrono::seconds(30);

// The page: every cycle a burst of calls (as a page makes when it opens),
// then one call answered late, with an event before its answer (as a save
// that waits for the recording to stop), then its report.
constexpr const char* kScript = R"JS(
(async () => {
  let status = null;
  await ravlo.listen('status', (e) => { status = e.payload; });
  for (let cycle = 1; ; ++cycle) {
    const out = { cycle, errors: [] };
    const burst = [];
    for (let i = 0; i < 40; ++i) burst.push(ravlo.invoke(i % 2 ? 'now' : 'soon', { cycle, i }));
    try {
      const answers = await Promise.all(burst);
      out.burst_ok = answers.every((a, i) => a.cycle === cycle && a.i === i);
    } catch (e) { out.errors.push(String(e)); }
    try {
      const late = await ravlo.invoke('late', { cycle });
      out.late_ok = late.cycle === cycle && status !== null && status.cycle === cycle;
    } catch (e) { out.errors.push(String(e)); }
    await ravlo.invoke('cycle_done', out);
  }
})();
)JS";

// Runs tasks at their time on a thread of its own, as the recorder answers
// from its thread.
class Later {
 public:
  Later() : thread_([this] { loop(); }) {}
  ~Later() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void at(std::chrono::steady_clock::time_point when, std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.emplace(when, std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (tasks_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto when = tasks_.begin()->first;
      if (std::chrono::steady_clock::now() < when) {
        wake_.wait_until(lock, when);
        continue;
      }
      auto task = std::move(tasks_.begin()->second);
      tasks_.erase(tasks_.begin());
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// A text unlike any other, as file names and settings are.
std::string answer_text(const nlohmann::json& args, std::mt19937& random) {
  nlohmann::json answer = args;
  answer["name"] = fmt::format("游戏录像 {:08x}-{:08x}", random(), random());
  answer["padding"] = std::string(200 + random() % 2000, static_cast<char>('a' + random() % 26));
  return answer.dump();
}

// One child: runs cycles until `cycles` are done, printing "cycle N ok" or
// "cycle N wrong …" for each, then exits with 0 (the soak judges the
// answers from the reports).
int run_child(int cycles, int first_cycle) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "page_bridge_soak: no display\n");
    return 2;
  }
  auto assets = std::make_shared<test_support::MemoryAssets>();
  assets->files["/soak.html"] = R"(<!doctype html><html><body><script src="soak.js"></script></body></html>)";
  assets->files["/soak.js"] = kScript;

  std::mt19937 random(static_cast<unsigned>(::getpid()));
  framework::gtk::GtkApp* app_ptr = nullptr;
  Later later;
  int done = 0;

  framework::AppConfig config;
  config.context.product_name = "Ravlo";
  config.context.identifier = "app.ravlo.recorder.soak";
  config.context.assets = assets;
  config.context.permissions.grants["event:listen"].push_back({{"soak"}});
  config.notifications = false;
  config.invoke_handler = [&](framework::Invocation& call) {
    if (call.name == "now") {
      call.responder.resolve(answer_text(call.args, random));
    } else if (call.name == "soon") {
      // Answered from another thread, as the recorder answers.
      auto responder = std::make_shared<framework::Responder>(std::move(call.responder));
      const auto delay = std::chrono::milliseconds(random() % 300);
      std::string text = answer_text(call.args, random);
      later.at(std::chrono::steady_clock::now() + delay,
               [responder, text = std::move(text)]() mutable { responder->resolve(std::move(text)); });
    } else if (call.name == "late") {
      // Past WebKit's ten idle seconds, at a point of its timer's period
      // that differs from cycle to cycle.
      auto responder = std::make_shared<framework::Responder>(std::move(call.responder));
      const auto delay = std::chrono::milliseconds(10500 + random() % 11000);
      nlohmann::ordered_json status;
      status["cycle"] = call.args.value("cycle", 0);
      std::string text = answer_text(call.args, random);
      later.at(std::chrono::steady_clock::now() + delay,
               [app = app_ptr, responder, status, text = std::move(text)]() mutable {
                 (void)app->post([app, status] { (void)app->emit_to("soak", "status", status); });
                 responder->resolve(std::move(text));
               });
    } else if (call.name == "cycle_done") {
      const int cycle = first_cycle + call.args.value("cycle", 0) - 1;
      const bool ok = call.args.value("burst_ok", false) && call.args.value("late_ok", false);
      if (ok) {
        std::printf("cycle %d ok\n", cycle);
      } else {
        std::printf("cycle %d wrong: %s\n", cycle, call.args.dump().c_str());
      }
      std::fflush(stdout);
      call.responder.resolve("null");
      if (++done == cycles) app_ptr->exit(0);
    } else {
      return false;
    }
    return true;
  };
  config.setup = [&](framework::App& app) -> common::Status {
    framework::WindowConfig window;
    window.label = "soak";
    window.page = "soak.html";
    window.title = "soak";
    window.width = 320;
    window.height = 200;
    window.visible = true;
    return app.create_window(window);
  };
  config.on_run_event = [](framework::App&, framework::RunEvent&) {};

  framework::gtk::GtkApp app(std::move(config));
  app_ptr = &app;
  return app.run_loop();
}

// Reads a child's output a line at a time, each line awaited until a time.
class LineReader {
 public:
  enum class Read { Line, End, OverLimit, Failed };

  explicit LineReader(int fd) : fd_(fd) {}
  // The next line (with its newline) into `line`; End once the child closed
  // its output and every line was read; Failed when poll or read failed
  // (error() says how).
  Read next(std::string& line, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto newline = pending_.find('\n');
      if (newline != std::string::npos || (ended_ && !pending_.empty())) {
        const std::size_t length = newline != std::string::npos ? newline + 1 : pending_.size();
        line = pending_.substr(0, length);
        pending_.erase(0, length);
        return Read::Line;
      }
      if (ended_) return Read::End;
      const auto left_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left_ms <= 0) return Read::OverLimit;
      pollfd watched{fd_, POLLIN, 0};
      const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left_ms, 60000)));
      if (ready < 0 && errno != EINTR) return failed("poll");
      if (ready <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno != EINTR) return failed("read");
      if (got == 0) ended_ = true;
      if (got > 0) pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }
  const std::string& error() const { return error_; }

 private:
  Read failed(const char* call) {
    error_ = fmt::format("{} failed: {}", call, std::strerror(errno));
    return Read::Failed;
  }

  int fd_ = -1;
  std::string pending_;
  bool ended_ = false;
  std::string error_;
};

// How the soak stands.
struct Soak {
  int cycles = 0;    // asked for
  int run = 0;       // reported, or died in
  int reported = 0;  // ran to their report
  int wrong = 0;     // reported, answered wrong
  std::vector<std::string> deaths_when;  // "in its cycle 3", "after its last report"
};

std::string without_newline(std::string line) {
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Reads a bridge's reports until it closes its output, printing each and
// counting a wrong answer as a fault. "" then; else why its output ended
// too soon (no report within the bound, a failed poll or read).
std::string read_reports(int fd, Soak& soak, int& since_start) {
  LineReader reader(fd);
  auto deadline = std::chrono::steady_clock::now() + kReportLimitS;
  for (std::string line;;) {
    switch (reader.next(line, deadline)) {
      case LineReader::Read::End:
        return "";
      case LineReader::Read::OverLimit:
        return fmt::format("cycle {} had no report within {} s (stuck)", soak.run + 1, kReportLimitS.count());
      case LineReader::Read::Failed:
        return "its output could not be read: " + reader.error();
      case LineReader::Read::Line:
        break;
    }
    const bool report = line.rfind("cycle ", 0) == 0;
    const bool wrong = report && line.find(" wrong") != std::string::npos;
    if (wrong) {
      bench::fault(without_newline(line));
    } else {
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    }
    if (!report) continue;
    ++soak.run;
    ++soak.reported;
    ++since_start;
    if (wrong) ++soak.wrong;
    deadline = std::chrono::steady_clock::now() + kReportLimitS;
  }
}

// Starts a bridge for `asked` cycles from `first_cycle` on, in a process
// group of its own, its output into `out_fd`: its pid, or -1 with the fault
// counted.
pid_t start_bridge(const char* program, int asked, int first_cycle, int& out_fd) {
  int out[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) {
    bench::fault(fmt::format("no pipe for a bridge: {}", std::strerror(errno)));
    return -1;
  }
  const std::string left = std::to_string(asked);
  const std::string first = std::to_string(first_cycle);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::dup2(out[1], STDOUT_FILENO);
    ::execl("/proc/self/exe", program, "--child", left.c_str(), first.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(out[1]);
  if (child < 0) {
    bench::fault(fmt::format("no child for a bridge: {}", std::strerror(errno)));
    ::close(out[0]);
    return -1;
  }
  ::setpgid(child, child);  // before any kill of its group, whichever runs first
  out_fd = out[0];
  return child;
}

// SIGKILL to a bridge's process group; a bridge then not reaped within the
// bound is a fault of its own.
void kill_bridge(const std::string& who, pid_t child) {
  if (test_support::kill_child_group(child)) return;
  bench::fault(fmt::format("{} was not reaped within {} s of its SIGKILL", who, test_support::kReapLimit.count()));
}

// One bridge for the cycles still to run: its reports read, its end awaited
// within a bound and judged. False when the soak stops.
bool run_bridge(const char* program, Soak& soak) {
  const int asked = soak.cycles - soak.run;
  const int first_cycle = soak.run + 1;
  int out_fd = -1;
  const pid_t child = start_bridge(program, asked, first_cycle, out_fd);
  if (child < 0) return false;
  const std::string who = fmt::format("the bridge for cycles {} to {} (pid {})", first_cycle, soak.cycles, child);
  int since_start = 0;
  const std::string cut_short = read_reports(out_fd, soak, since_start);
  ::close(out_fd);
  if (!cut_short.empty()) {
    bench::fault(fmt::format("{}: {}; its process group is killed and the soak stops", who, cut_short));
    kill_bridge(who, child);
    return false;
  }
  // Whatever of its group outlived it (a web process) is killed before its reap.
  const auto end = test_support::wait_child_and_group(child, kEndLimitS);
  if (!end) {
    bench::fault(fmt::format("{} closed its output after {} of its cycles but was not seen to end within {} s; its "
                             "process group is killed and the soak stops",
                             who, since_start, kEndLimitS.count()));
    kill_bridge(who, child);
    return false;
  }
  const std::string how = test_support::describe(*end);
  if (end->signal != 0 && since_start < asked) {
    bench::fault(fmt::format("{} {} in cycle {} ({} cycles into its process); a fresh bridge carries on", who, how,
                             soak.run + 1, since_start + 1));
    soak.deaths_when.push_back(fmt::format("in its cycle {}", since_start + 1));
    ++soak.run;  // the cycle it died in counts as run, not as reported
    return true;
  }
  if (end->signal != 0) {
    bench::fault(fmt::format("{} {} after its last report", who, how));
    soak.deaths_when.push_back("after its last report");
    return true;
  }
  if (since_start < asked) {
    bench::fault(fmt::format("{} {} after {} of its {} cycles; the soak stops", who, how, since_start, asked));
    return false;
  }
  if (end->exit_code != 0) {
    bench::fault(fmt::format("{} {} after its last report", who, how));
    return true;
  }
  std::printf("%s %s after its %d cycles\n", who.c_str(), how.c_str(), since_start);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) return run_child(std::atoi(argv[2]), std::atoi(argv[3]));

  Soak soak;
  soak.cycles = 30;
  bool load = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--load") == 0) {
      load = true;
    } else {
      soak.cycles = std::max(1, std::atoi(argv[i]));
    }
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "page_bridge_soak needs a desktop: scripts/testenv.sh build/bin/page_bridge_soak\n");
    return 2;
  }
  const pid_t load_pid = load ? bench::start_cpu_load() : -1;
  if (load && load_pid < 0) {
    std::printf("page_bridge_soak: stopped at its start: --load asks for stress-ng beside it, which is not running\n");
    return bench::exit_status();
  }
  std::printf("page_bridge_soak: %d cycles%s\n", soak.cycles, load ? ", beside stress-ng on every core" : "");
  std::fflush(stdout);

  while (soak.run < soak.cycles && run_bridge(argv[0], soak)) {
  }
  bench::stop_cpu_load(load_pid);
  if (soak.run < soak.cycles) {
    bench::fault(fmt::format("{} of the {} cycles asked for did not run", soak.cycles - soak.run, soak.cycles));
  }
  std::printf("page_bridge_soak: %d of %d cycles ran to their report, %d answered wrong; bridges that died: %d%s\n",
              soak.reported, soak.cycles, soak.wrong, static_cast<int>(soak.deaths_when.size()),
              soak.deaths_when.empty() ? "" : fmt::format(" ({})", fmt::join(soak.deaths_when, ", ")).c_str());
  return bench::exit_status();
}
