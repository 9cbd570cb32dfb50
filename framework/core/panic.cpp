#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "framework/core/crash_report.h"
#include "framework/core/panic_hook.h"
#include "framework/run.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace framework {
namespace {

void default_hook(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fflush(stderr);
}

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

PanicHook& current_hook() {
  static PanicHook hook = default_hook;
  return hook;
}

// Set once a report is out or being written: the abort() after panic() or
// an uncaught exception is not reported a second time, nor a crash on
// another thread after the first.
std::atomic<bool> reported{false};

[[noreturn]] void abort_reported() {
  reported.store(true);
  std::abort();
}

void on_terminate() {
  std::string text = "terminate called without an active exception";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
      text = "unknown exception";
    }
  }
  run_panic_hook(fmt::format("panicked at <uncaught exception>:\n{}", text));
  abort_reported();
}

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGSEGV: return "Segmentation fault";
    case SIGILL: return "Illegal instruction";
    case SIGFPE: return "Floating point exception";
    case SIGABRT: return "Aborted";
#ifndef _WIN32
    case SIGBUS: return "Bus error";
    case SIGTRAP: return "Trace/breakpoint trap";
#endif
    default: return "Unknown signal";
  }
}

// Runs on the crashed thread, which may hold the allocator's lock or the
// log's: only async-signal-safe calls, the report made in a fixed buffer.
// Then the signal again with its default action, so the process ends.
void on_crash_signal(int signal_number) {
  if (!reported.exchange(true)) {
    CrashText report;
    report.add("panicked at <signal ");
    report.add_decimal(static_cast<unsigned>(signal_number));
    report.add(">:\n");
    report.add(signal_name(signal_number));
    write_crash_report(report.view());
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void run_panic_hook(const std::string& report) {
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = current_hook();
  }
  if (hook) hook(report);
}

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  PanicHook previous = std::move(current_hook());
  current_hook() = std::move(hook);
  return previous;
}

void panic(const std::string& text, std::source_location where) {
  run_panic_hook(fmt::format("panicked at {}:{}:{}:\n{}", where.file_name(), where.line(), where.column(), text));
  abort_reported();
}

void install_fatal_handlers() {
  std::set_terminate(on_terminate);
#ifdef _WIN32
  // An access violation and the like: the unhandled-exception filter. An
  // abort() raises SIGABRT through the C runtime.
  install_crash_filter();
  std::signal(SIGABRT, on_crash_signal);
#else
  // SIGTRAP: WebKit's allocator and its crash macros end on a breakpoint
  // instruction.
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) {
    struct sigaction action {};
    action.sa_handler = on_crash_signal;
    sigemptyset(&action.sa_mask);
    // The re-raise inside the handler is delivered at once, with the default action.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signal_number, &action, nullptr);
  }
#endif
}

}  // namespace framework
