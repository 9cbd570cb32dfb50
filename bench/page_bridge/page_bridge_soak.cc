// The page bridge cycle after cycle, the way the save window uses it: a burst
// of calls answered at once and from another thread, an event, and a call
// answered after the page has been quiet for longer than WebKit keeps its
// script context (it lets it go after ten idle seconds), so that context is
// made and ended again and again while answers cross it. The bridge runs in
// a child process: a crash is seen, printed with its signal and counted, and
// a fresh child carries on until the cycles asked for have run. A child that
// exits before its cycles have run, or a cycle whose report does not come
// within its bound, stops the soak.
// With --load, `stress-ng --cpu <cores>` runs beside it (a busy machine).
//   scripts/testenv.sh build/bin/page_bridge_soak [cycles] [--load]
// Prints how each child ended; exits 1 unless every cycle asked for ran to
// its report and was answered right.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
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

#include "cpu_load.h"
#include "framework/gtk/gtk_app.h"
#include "support/memory_assets.h"
#include "support/process_end.h"

namespace {

using namespace std::chrono_literals;

// From a child's start to its first report, and from one report to the next.
// A cycle takes up to about 22 s (its late answer comes after 10.5 to 21.5
// s), a start a few: far beyond both, on a loaded machine too.
constexpr auto kReportLimitS = std::chrono::seconds(120);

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
// "cycle N wrong …" for each.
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
  int failed = 0;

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
        ++failed;
        std::printf("cycle %d wrong: %s\n", cycle, call.args.dump().c_str());
      }
      std::fflush(stdout);
      call.responder.resolve("null");
      if (++done == cycles) app_ptr->exit(failed == 0 ? 0 : 1);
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
  enum class Read { Line, End, OverLimit };

  explicit LineReader(int fd) : fd_(fd) {}
  // The next line (with its newline) into `line`; End once the child closed
  // its output and every line was read.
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
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      char buffer[4096];
      const ssize_t got = ready > 0 ? ::read(fd_, buffer, sizeof buffer) : -1;
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended_ = true;
      } else {
        pending_.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }

 private:
  int fd_ = -1;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) return run_child(std::atoi(argv[2]), std::atoi(argv[3]));

  int cycles = 30;
  bool load = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--load") == 0) {
      load = true;
    } else {
      cycles = std::max(1, std::atoi(argv[i]));
    }
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "page_bridge_soak needs a desktop: scripts/testenv.sh build/bin/page_bridge_soak\n");
    return 2;
  }
  const pid_t load_pid = load ? bench::start_cpu_load() : -1;
  std::printf("page_bridge_soak: %d cycles%s\n", cycles, load ? ", beside stress-ng on every core" : "");
  std::fflush(stdout);

  int cycles_run = 0;  // reported, or died in
  int reported = 0;
  int deaths = 0;
  int wrong = 0;
  std::vector<int> cycles_to_death;
  std::string stopped;  // why the soak ended before its cycles had run
  while (cycles_run < cycles && stopped.empty()) {
    int out[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) {
      stopped = fmt::format("no pipe for a child: {}", std::strerror(errno));
      break;
    }
    const int asked = cycles - cycles_run;
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      const std::string left = std::to_string(asked);
      const std::string first = std::to_string(cycles_run + 1);
      ::execl("/proc/self/exe", argv[0], "--child", left.c_str(), first.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(out[1]);
    if (child < 0) {
      ::close(out[0]);
      stopped = fmt::format("no child: {}", std::strerror(errno));
      break;
    }
    LineReader reader(out[0]);
    int since_start = 0;
    bool stuck = false;
    auto deadline = std::chrono::steady_clock::now() + kReportLimitS;
    for (std::string line; !stuck;) {
      const LineReader::Read read = reader.next(line, deadline);
      if (read == LineReader::Read::End) break;
      if (read == LineReader::Read::OverLimit) {
        stuck = true;
        break;
      }
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
      if (line.rfind("cycle ", 0) != 0) continue;
      ++cycles_run;
      ++reported;
      ++since_start;
      if (line.find(" wrong") != std::string::npos) ++wrong;
      deadline = std::chrono::steady_clock::now() + kReportLimitS;
    }
    if (stuck) {
      // Reported, not waited out: the stuck bridge is ended and the soak stops.
      stopped = fmt::format("cycle {} had no report within {} s", cycles_run + 1, kReportLimitS.count());
      std::printf("%s; its bridge (pid %d) is killed\n", stopped.c_str(), child);
      ::kill(child, SIGKILL);
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const test_support::ProcessEnd end = test_support::process_end(status);
    std::printf("the bridge for cycles %d to %d %s after %d of them\n", cycles - asked + 1, cycles,
                test_support::describe(end).c_str(), since_start);
    std::fflush(stdout);
    if (stuck) break;
    if (end.signal != 0) {
      ++deaths;
      cycles_to_death.push_back(since_start + 1);
      std::printf("the bridge died in cycle %d (%d cycles into its process)\n", cycles_run + 1, since_start + 1);
      std::fflush(stdout);
      ++cycles_run;  // the cycle it died in counts as run, not as reported
    } else if (since_start < asked) {
      stopped = "the bridge exited before its cycles had run";
    }
  }
  bench::stop_cpu_load(load_pid);
  std::string deaths_text;
  for (int n : cycles_to_death) deaths_text += fmt::format(" {}", n);
  std::printf("page_bridge_soak: %d of %d cycles ran to their report, %d died (cycles into a process:%s), %d "
              "answered wrong%s%s\n",
              reported, cycles, deaths, deaths_text.empty() ? " none" : deaths_text.c_str(), wrong,
              stopped.empty() ? "" : "; stopped: ", stopped.c_str());
  return reported == cycles && wrong == 0 ? 0 : 1;
}
