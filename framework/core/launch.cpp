/*
 * Shared start-up and exit steps: installing the logger, ending the process, reading the working
 * folder, reacting to the single-instance role, and passing Ready, ExitRequested and Exit events
 * to the program's on_run_event callback. A failed logger or setup goes to panic. end_process is
 * the way these steps end the process, and it runs before_exit first.
 */
#include "framework/core/launch.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "common/path_text.h"
#include "common/log/log.h"

namespace framework {

void start_logging(const AppConfig& config) {
  if (!config.install_logger) return;
  auto installed = config.install_logger();
  if (!installed.ok()) panic(fmt::format("log: {}", installed.error()));
}

void end_process(const AppConfig& config, int code) {
  if (config.before_exit) config.before_exit();
  std::fflush(nullptr);
  // _Exit runs no atexit handlers or static destructors, so buffered output is flushed first or it
  // would be lost.
  std::_Exit(code);
}

std::string current_dir() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : common::path_to_utf8(path);
}

namespace {
// Atomic, so any thread may note or read the flag without a lock.
std::atomic<bool> settings_locked{false};
}

void remember_settings_lock(bool held) { settings_locked = held; }

bool settings_lock_held() { return settings_locked; }

void warn_instance_problem(const std::string& problem) {
  if (!problem.empty()) common::log_warn("ravlo", fmt::format("单实例锁不可用：{}", problem));
}

// {:g} drops trailing zeros: 10000 ms gives 10, and 500 ms gives 0.5.
std::string seconds_text(std::chrono::milliseconds wait) { return fmt::format("{:g}", wait.count() / 1000.0); }

void follow_instance_role(const AppConfig& config, InstanceRole role, const std::string& failure) {
  // end_process does not return, so HandedOver never reaches the next branch; First passes both
  // and returns.
  if (role == InstanceRole::HandedOver) end_process(config, 0);
  if (role == InstanceRole::HandOverFailed) {
    // Say so instead of ending quietly as if the hand-over had worked.
    const std::string text = failure.empty() ? "已有一个 Ravlo 在运行，但它没有接手这次启动" : failure;
    common::log_error("ravlo", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    end_process(config, 1);
  }
}

void begin_run(App& app, const AppConfig& config) {
  if (config.setup) {
    auto status = config.setup(app);
    if (!status.ok()) panic(fmt::format("setup failed: {}", status.error()));
  }
  RunEvent ready{RunEvent::Kind::Ready, std::nullopt, false};
  if (config.on_run_event) config.on_run_event(app, ready);
}

void finish_run(App& app, const AppConfig& config, int code) {
  RunEvent done{RunEvent::Kind::Exit, code, false};
  if (config.on_run_event) config.on_run_event(app, done);
}

bool exit_allowed(App& app, const AppConfig& config, std::optional<int> code) {
  RunEvent event{RunEvent::Kind::ExitRequested, code, false};
  if (config.on_run_event) config.on_run_event(app, event);
  return !event.prevent_exit;
}

}  // namespace framework
