// Inside the framework: the steps of start-up and exit that both backends
// take the same way.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "framework/run.h"

namespace framework {

// How long a later launch waits for the running instance to take its hand-over.
inline constexpr std::chrono::seconds kHandOverWait{10};

// What claiming the single instance made of this launch.
enum class InstanceRole { First, HandedOver, HandOverFailed };

// Installs the configured logger; a failure is fatal.
void start_logging(const AppConfig& config);

// Runs `before_exit`, flushes standard streams and ends the process at once,
// without static destructors.
[[noreturn]] void end_process(const AppConfig& config, int code);

// The working folder as UTF-8; empty when it cannot be read.
std::string current_dir();

// Logs why the single-instance lock is not fully usable (empty: it is).
void warn_instance_problem(const std::string& problem);

// A wait as the messages give it: "10", "2", "0.5" (seconds).
std::string seconds_text(std::chrono::milliseconds wait);

// Ends a later launch: with 0 once it handed over, with 1 and `failure`
// (why not, and how long it waited) when it could not. A first instance
// returns.
void follow_instance_role(const AppConfig& config, InstanceRole role, const std::string& failure);

// Settles a claim of the single instance: the instance to keep for the life
// of the process, or none when there is no lock to be had (the process then
// runs on its own). Does not return for a later launch.
template <class Instance>
std::unique_ptr<Instance> settle_instance(const AppConfig& config, common::Result<std::unique_ptr<Instance>> claimed) {
  if (!claimed.ok()) {
    warn_instance_problem(claimed.error());
    return nullptr;
  }
  std::unique_ptr<Instance> instance = std::move(claimed.value());
  warn_instance_problem(instance->problem());
  follow_instance_role(config, instance->role(), instance->failure());
  return instance;
}

// Notes whether the process holds the lock beside its settings (see
// settings_lock_held).
void remember_settings_lock(bool held);

// Runs the program's setup and tells it the loop is ready; a failed setup is fatal.
void begin_run(App& app, const AppConfig& config);

// Tells the program the loop has ended with `code`.
void finish_run(App& app, const AppConfig& config, int code);

// Passes an exit request to the program; false when it refuses it.
bool exit_allowed(App& app, const AppConfig& config, std::optional<int> code);

}  // namespace framework
