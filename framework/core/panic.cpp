#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include <fmt/format.h>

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

void run_hook(const std::string& report) {
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = current_hook();
  }
  if (hook) hook(report);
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
  run_hook(fmt::format("panicked at <uncaught exception>:\n{}", text));
  std::abort();
}

void on_crash_signal(int signal_number) {
  // Not async-signal-safe, but the process is going down anyway and the
  // record is worth more than the risk.
  std::signal(signal_number, SIG_DFL);
  run_hook(fmt::format("panicked at <signal {}>:\n{}", signal_number, strsignal(signal_number)));
  std::raise(signal_number);
}

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  PanicHook previous = std::move(current_hook());
  current_hook() = std::move(hook);
  return previous;
}

void panic(const std::string& text, std::source_location where) {
  run_hook(fmt::format("panicked at {}:{}:{}:\n{}", where.file_name(), where.line(), where.column(), text));
  std::abort();
}

void install_fatal_handlers() {
  std::set_terminate(on_terminate);
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal_number, on_crash_signal);
}

}  // namespace framework
