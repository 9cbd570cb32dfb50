#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "framework/core/panic_hook.h"
#include "framework/run.h"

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
  std::abort();
}

#ifndef _WIN32
void on_crash_signal(int signal_number) {
  // Not async-signal-safe, but the process is going down anyway and the
  // record is worth more than the risk.
  std::signal(signal_number, SIG_DFL);
  run_panic_hook(fmt::format("panicked at <signal {}>:\n{}", signal_number, strsignal(signal_number)));
  std::raise(signal_number);
}
#endif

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
  std::abort();
}

void install_fatal_handlers() {
  std::set_terminate(on_terminate);
#ifdef _WIN32
  install_crash_filter();
#else
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal_number, on_crash_signal);
#endif
}

}  // namespace framework
