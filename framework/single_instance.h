// One running instance per user: a lock file and a Unix socket in the user's
// runtime folder. The first process holds the lock and listens; a later one
// hands its arguments and working folder over and ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "framework/run.h"

namespace framework {

class SingleInstance {
 public:
  enum class Role { First, HandedOver, HandOverFailed };

  // `folder` holds "<name>.lock" and "<name>.sock". As the first instance the
  // returned object keeps the lock and calls `on_hand_over` on its listener
  // thread for every later launch (from the same user only). Otherwise the
  // hand-over is sent, waiting at most `wait` for the running instance to take
  // it (HandOverFailed when it did not). An error means the instance lock
  // itself cannot be had here.
  static common::Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& folder,
                                                              const std::string& name, const HandOver& mine,
                                                              std::function<void(HandOver)> on_hand_over,
                                                              std::chrono::milliseconds wait);

  // The runtime folder for the lock: $XDG_RUNTIME_DIR, else a private folder in /tmp.
  static std::filesystem::path default_folder();

  ~SingleInstance();
  Role role() const { return role_; }

 private:
  SingleInstance() = default;
  void listen_loop();

  Role role_ = Role::HandedOver;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  std::function<void(HandOver)> on_hand_over_;
  std::unique_ptr<std::thread> thread_;
};

}  // namespace framework
