// A folder as slow as a slow network share, mounted over `mount` while the
// object lives: tests/support/slow_folder.py, a FUSE file system over a plain
// folder whose writes go at a set rate. Its server can be stopped and let go
// on, as a share that stops answering and comes back, or killed. Needs root, /dev/fuse
// and Debian's python3-fusepy; mounted() tells whether it is there.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/proc_entries.h"
#include "support/wait.h"

namespace test_support {

class SlowShare {
 public:
  SlowShare(const std::filesystem::path& script, const std::filesystem::path& mount,
            const std::filesystem::path& backing, int bytes_per_second)
      : mount_(mount) {
    std::filesystem::create_directories(mount);
    std::filesystem::create_directories(backing);
    const std::string rate = std::to_string(bytes_per_second);
    const char* python = "/usr/bin/python3";  // Debian's, with python3-fusepy
    server_ = ::fork();
    if (server_ == 0) {
      ::execl(python, python, script.c_str(), backing.c_str(), mount.c_str(), rate.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    constexpr long kFuseMagic = 0x65735546;
    mounted_ = server_ > 0 && wait_until(std::chrono::seconds(20), [&] {
      struct statfs info {};
      return ::statfs(mount.c_str(), &info) == 0 && info.f_type == kFuseMagic;
    });
  }
  ~SlowShare() {
    go_on();
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
    end_server(SIGTERM);
  }
  SlowShare(const SlowShare&) = delete;
  SlowShare& operator=(const SlowShare&) = delete;

  bool mounted() const { return mounted_; }

  // Stops the server: every request that needs it waits until go_on().
  // True once it has stopped.
  bool stop_answering() {
    stopped_ = server_ > 0 && ::kill(server_, SIGSTOP) == 0;
    return stopped_ && wait_until(std::chrono::seconds(20), [&] { return state_of(server_) == "T"; });
  }
  void go_on() {
    if (stopped_) ::kill(server_, SIGCONT);
    stopped_ = false;
  }
  // Kills the server as a crash would: every request it had not answered fails.
  void kill_server() {
    go_on();
    end_server(SIGKILL);
  }

 private:
  void end_server(int signal) {
    if (server_ <= 0) return;
    ::kill(server_, signal);
    ::waitpid(server_, nullptr, 0);
    server_ = -1;
  }

  std::filesystem::path mount_;
  pid_t server_ = -1;
  bool mounted_ = false;
  bool stopped_ = false;
};

}  // namespace test_support
