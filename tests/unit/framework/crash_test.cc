// A crash ends the process, with its report on standard error and in the
// log, whatever the crashed thread held: the log's lock, the allocator's
// lock, or WebKit's allocator itself giving up. Each case crashes a child
// process set up as the program sets itself up, and waits for it to end.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/log/file_log.h"
#include "common/log/log.h"
#include "common/path_text.h"
#include "framework/run.h"
#include "support/test_env.h"

// libpas's panic, exported by JavaScriptCore: what WebKit's allocator calls
// on a bad free.
extern "C" [[noreturn]] void pas_panic(const char* format, ...);

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far more than a report takes on a loaded machine; a child still running
// after it hangs.
constexpr auto kEndBound = 60s;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

struct Outcome {
  bool hung = false;
  int signal = 0;  // what ended the child; 0 when it exited
  std::string error_output;
  std::string log;
};

// The log's writes go through this lock, which a case may hold when it crashes.
std::mutex log_lock;

// Runs `crash` in a child that has the program's fatal handlers, panic hook,
// log file and crash log, then waits for the child to end.
Outcome run_crashing_child(const fs::path& folder, const std::function<void()>& crash) {
  const fs::path errors = folder / "stderr.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    framework::install_fatal_handlers();
    static framework::PanicHook previous;
    previous = framework::set_panic_hook([](const std::string& report) {
      common::log_error("ravlo", "panic: " + report);
      if (previous) previous(report);
    });
    auto file = std::make_shared<common::RotatingLogFile>(common::LogFileSettings{folder, "Ravlo"});
    if (!file->start().ok()) ::_exit(91);
    common::set_log_sink([file](common::LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(log_lock);
      file->write(level, target, message);
    });
    framework::set_crash_log(common::log_file_path(folder, "Ravlo"), "ravlo", "panic: ");
    common::log_info("ravlo", "started");
    crash();
    ::_exit(92);  // it did not crash
  }
  Outcome outcome;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kEndBound;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      outcome.hung = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (!outcome.hung && WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.error_output = read_file(errors);
  outcome.log = read_file(common::log_file_path(folder, "Ravlo"));
  return outcome;
}

[[noreturn]] void write_through_null() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  std::abort();
}

// A thread that does nothing but take and give back blocks too big for the
// per-thread caches, so it is inside the allocator (with its arena locked)
// most of the time; the signal is sent to it.
[[noreturn]] void signal_thread_in_malloc(int signal_number) {
  std::atomic<bool> started{false};
  std::thread allocating([&] {
    started = true;
    for (;;) {
      void* volatile block = std::malloc(64 * 1024);
      std::free(block);
    }
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);
  pthread_kill(allocating.native_handle(), signal_number);
  allocating.join();
  std::abort();
}

TEST(CrashEndsProcess, WithItsReportWrittenWhateverTheCrashedThreadHeld) {
  struct Case {
    const char* name;
    std::function<void()> crash;
    int signal;
    const char* report;
  };
  const Case cases[] = {
      {"a write through a null pointer", write_through_null, SIGSEGV,
       "panicked at <signal 11>:\nSegmentation fault"},
      {"a fault while the log's lock is held",
       [] {
         std::lock_guard lock(log_lock);
         write_through_null();
       },
       SIGSEGV, "panicked at <signal 11>:\nSegmentation fault"},
      {"an abort while the log's lock is held",
       [] {
         std::lock_guard lock(log_lock);
         std::abort();
       },
       SIGABRT, "panicked at <signal 6>:\nAborted"},
      {"an abort that reaches a thread inside malloc", [] { signal_thread_in_malloc(SIGABRT); }, SIGABRT,
       "panicked at <signal 6>:\nAborted"},
      {"a fault that reaches a thread inside malloc", [] { signal_thread_in_malloc(SIGSEGV); }, SIGSEGV,
       "panicked at <signal 11>:\nSegmentation fault"},
      // It ends on a breakpoint instruction.
      {"WebKit's allocator finding a bad free",
       [] { pas_panic("deallocation did fail at %p: Alloc bit not set\n", static_cast<void*>(nullptr)); }, SIGTRAP,
       "panicked at <signal 5>:\nTrace/breakpoint trap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder folder;
    const Outcome outcome = run_crashing_child(folder.path(), c.crash);
    EXPECT_FALSE(outcome.hung) << "still running after the bound; its log:\n" << outcome.log;
    EXPECT_EQ(outcome.signal, c.signal);
    EXPECT_EQ(count_of(outcome.error_output, std::string(c.report) + "\n"), 1u) << outcome.error_output;
    EXPECT_EQ(count_of(outcome.log, std::string("][ERROR][ravlo] panic: ") + c.report + "\n"), 1u) << outcome.log;
    // The record is a log line like the others, after the line before it.
    EXPECT_NE(outcome.log.find("][INFO][ravlo] started\n["), std::string::npos) << outcome.log;
  }
}

TEST(CrashEndsProcess, APanicIsReportedOnceThoughItEndsInAnAbort) {
  test_support::TempFolder folder;
  const Outcome outcome = run_crashing_child(folder.path(), [] { framework::panic("the lock was left broken"); });
  EXPECT_FALSE(outcome.hung);
  EXPECT_EQ(outcome.signal, SIGABRT);
  EXPECT_EQ(count_of(outcome.log, "panic: panicked at "), 1u) << outcome.log;
  EXPECT_EQ(count_of(outcome.log, ":\nthe lock was left broken\n"), 1u) << outcome.log;
  EXPECT_EQ(count_of(outcome.error_output, "panicked at "), 1u) << outcome.error_output;
}

}  // namespace
