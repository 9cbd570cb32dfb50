// The one state shared by the UI side and the recording thread, registered
// with the framework by the setup step and looked up by type.
//
// Four members have locks of their own (config, recorder_tx, status,
// pending_choice); no code holds two at once, and none holds one across file
// access, waiting or emitting.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "config/config.h"
#include "framework/tray.h"
#include "recorder/engine/messages.h"

namespace ravlo {

// A value behind its own lock; each use takes the lock for one copy, swap,
// take or send.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void replace(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Takes the value out, leaving T's empty value.
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }
  template <class F>
  auto with(F&& use) {
    std::lock_guard lock(mutex_);
    return use(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

struct State {
  State(config::LoadedConfig loaded, std::filesystem::path path, std::shared_ptr<std::atomic<bool>> mic_muted_flag,
        recorder::RecorderSender sender, framework::MenuItem status_line,
        std::shared_ptr<std::atomic<bool>> recording)
      : config(std::move(loaded), path),
        config_path(std::move(path)),
        mic_muted(std::move(mic_muted_flag)),
        recorder_tx(std::move(sender)),
        status_item(std::move(status_line)),
        recording_flag(std::move(recording)) {}

  config::SharedConfig config;  // through config_snapshot / save_config / update_config only
  const std::filesystem::path config_path;
  std::shared_ptr<std::atomic<bool>> mic_muted;  // the tray's "mute" item
  Locked<recorder::RecorderSender> recorder_tx;
  framework::MenuItem status_item;  // the tray's status line
  std::shared_ptr<std::atomic<bool>> recording_flag;  // makes the tray icon blink
  Locked<recorder::RecordingStatus> status;
  Locked<std::optional<recorder::PendingChoice>> pending_choice;
  std::atomic<std::uint64_t> popup_generation{0};  // save-window openings; see windows.h
};

}  // namespace ravlo
