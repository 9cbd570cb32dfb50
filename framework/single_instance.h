// One running instance per user and settings folder: a lock file and a Unix
// socket in the user's runtime folder, and a second lock file in the settings
// folder naming that socket. The first process holds both locks and listens;
// a later one hands its arguments and working folder over and ends. The lock
// beside the settings also catches a start with another runtime folder (su,
// ssh -X, a second login), which would otherwise run beside the first on the
// same settings and recordings.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "framework/core/launch.h"
#include "framework/run.h"

namespace framework {

class SingleInstance {
 public:
  using Role = InstanceRole;

  // `folder` holds "<name>.lock" and "<name>.sock"; `settings_folder` (none
  // when empty; created when missing) holds "instance.lock". As the first
  // instance the returned object keeps both locks and calls `on_hand_over` on
  // its listener thread for every later launch (from the same user only).
  // When the runtime lock is taken, the hand-over goes through its socket,
  // waiting at most `wait` for the running instance, which may still be
  // starting. When only the settings lock is taken, it goes at once through
  // the socket named in that file, and a refusal ends it (HandOverFailed);
  // so does a holder that wrote there that it has no socket, and why.
  // A `folder` that is an error is told as the runtime lock's problem. An
  // error means neither lock can be had here.
  static common::Result<std::unique_ptr<SingleInstance>> claim(const common::Result<std::filesystem::path>& folder,
                                                              const std::filesystem::path& settings_folder,
                                                              const std::string& name, const HandOver& mine,
                                                              std::function<void(HandOver)> on_hand_over,
                                                              std::chrono::milliseconds wait);

  // The lock file in the settings folder.
  static std::filesystem::path settings_lock_path(const std::filesystem::path& settings_folder);

  // The runtime folder for the lock: $XDG_RUNTIME_DIR, else
  // private_folder under $TMPDIR (or /tmp).
  static common::Result<std::filesystem::path> default_folder(const std::filesystem::path& settings_folder);

  // A folder under `temp_base` that only this user can enter: the one the
  // record beside the settings names when it still is, else
  // "ravlo-<uid>" when it is (made when missing), else a new one of a name
  // nobody can take first. A folder someone else made is left as it is.
  static common::Result<std::filesystem::path> private_folder(const std::filesystem::path& temp_base,
                                                              const std::filesystem::path& settings_folder);

  // The flock call both locks make; tests put in one that fails with the
  // error they need. Null: flock again. Gives the call it replaced.
  using LockCall = int (*)(int fd, int operation);
  static LockCall set_lock_call(LockCall call);

  ~SingleInstance();
  Role role() const { return role_; }
  // Whether this instance holds the lock beside the settings: no other
  // program of ours can run on them meanwhile.
  bool holds_settings_lock() const { return settings_lock_fd_ >= 0; }
  // Why this first instance holds only one of the two locks (empty when it
  // holds both); it runs on the one it has. Only a lock held by another
  // process means another instance: a lock the system cannot take (no lock
  // service) is such a problem, never a reason to hand over.
  const std::string& problem() const { return problem_; }
  // Why this later launch could not hand over, and how long it waited
  // (HandOverFailed only).
  const std::string& failure() const { return failure_; }

 private:
  SingleInstance() = default;
  // Listens for hand-overs on `socket_path`.
  common::Status listen_on(const std::filesystem::path& socket_path, std::function<void(HandOver)> on_hand_over);
  // Writes the record a later start reads in the settings lock, when held:
  // the socket listened on, or why there is none.
  void publish(const std::string& record);
  void listen_loop();

  Role role_ = Role::HandedOver;
  int lock_fd_ = -1;
  int settings_lock_fd_ = -1;
  std::string problem_;
  std::string failure_;
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  std::function<void(HandOver)> on_hand_over_;
  std::unique_ptr<std::thread> thread_;
};

}  // namespace framework
