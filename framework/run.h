// Start-up and the event loop.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "framework/app.h"
#include "framework/context.h"

namespace framework {

struct HandOver {
  std::vector<std::string> args;  // the later launch's arguments, program path first
  std::string cwd;
};

struct AppConfig {
  AppContext context;
  std::vector<std::string> args;  // this process's arguments, program path first

  // Facilities, started in this order while the application is built.
  std::function<common::Status()> install_logger;
  // When set, a later launch hands over to this process and exits with 0;
  // the callback runs on the UI thread.
  std::function<void(App&, const HandOver&)> on_second_instance;
  // The settings folder: the instance lock there keeps one program per
  // settings, also across runtime folders. Empty: the runtime folder only.
  std::filesystem::path settings_folder;
  bool notifications = true;

  CommandHandler invoke_handler;
  // Runs once on the UI thread when the loop is ready; an error is fatal.
  std::function<common::Status(App&)> setup;
  // Sees every run event after the framework's own handling.
  std::function<void(App&, RunEvent&)> on_run_event;
  // Last thing before the process ends (flush the log).
  std::function<void()> before_exit;
};

// Sets the variables the window framework needs in this process's own
// environment. Called first thing in main, before any thread of ours or
// GLib's exists (the one thread WebKit's JavaScriptCore starts as its
// library loads only waits and reads no environment): once another thread
// may read the environment, adding a variable can free the array that thread
// is reading.
void prepare_environment();

// Builds the application and runs the event loop on the calling (main)
// thread. Never returns: the process ends with the loop's exit code, without
// running static destructors under threads that may still be working.
[[noreturn]] void run(AppConfig config);

// Whether this process holds the single-instance lock of its settings, so no
// other program of ours runs on them (Windows: the named mutex). False when
// run() was not asked for one instance or the lock could not be taken.
bool settings_lock_held();

// The default window icon as the executable's resources carry it (Windows:
// the group icon 32512 at the system's icon size); none where the program
// carries its icons as data.
std::optional<RgbaImage> executable_icon();

// A fatal error: runs the panic hook, then the previous one, then aborts.
using PanicHook = std::function<void(const std::string& report)>;
// Installs `hook` and returns the hook it replaces (at start the default one,
// which writes the report to standard error).
PanicHook set_panic_hook(PanicHook hook);
[[noreturn]] void panic(const std::string& text, std::source_location where = std::source_location::current());

// Routes uncaught exceptions (std::terminate) to the panic hook, and makes
// crash signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP; on
// Windows unhandled structured exceptions and SIGABRT) end the process with a
// report. Called first thing in main.
void install_fatal_handlers();

// A crash does not run the panic hook: its code may allocate or wait for a
// lock that the crashed thread holds, and the process would hang instead of
// ending. Its report goes to standard error and, once this is set, is
// appended to `file` as an error record of `target`, the report after
// `prefix`; all made without allocating or locking. Then the process ends on
// the same signal.
void set_crash_log(const std::filesystem::path& file, std::string_view target, std::string_view prefix);

}  // namespace framework
