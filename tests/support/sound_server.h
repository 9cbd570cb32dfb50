// A PulseAudio of a test's own, which it may kill and start again: a sink
// that plays a 1 kHz tone (the game) and a 440 Hz source (the microphone),
// the defaults of the server. Clients reach it at address().
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/path_text.h"

namespace test_support {

class SoundServer {
 public:
  explicit SoundServer(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_ / "runtime");
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    std::ofstream(folder_ / "server.pa")
        << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << common::path_to_utf8(socket()) << "\n"
        << "load-module module-null-sink sink_name=game_sink\n"
        << "load-module module-sine sink=game_sink frequency=1000\n"
        << "load-module module-sine-source source_name=hum_mic frequency=440\n"
        << "set-default-sink game_sink\n"
        << "set-default-source hum_mic\n";
  }
  ~SoundServer() { kill_hard(); }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  std::filesystem::path socket() const { return folder_ / "native"; }
  std::string address() const { return "unix:" + common::path_to_utf8(socket()); }
  std::filesystem::path log_file() const { return folder_ / "server.log"; }

  // Starts the daemon and waits (up to 30 s) until it answers.
  bool start() {
    pid_ = fork();
    if (pid_ == 0) {
      const int out = ::open(common::path_to_utf8(log_file()).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      close_range(3, ~0U, 0);
      setenv("HOME", common::path_to_utf8(folder_).c_str(), 1);
      setenv("XDG_RUNTIME_DIR", common::path_to_utf8(folder_ / "runtime").c_str(), 1);
      // The desktop's own sound server holds the server's name on the session bus.
      setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
      unsetenv("DISPLAY");
      const std::string script = common::path_to_utf8(folder_ / "server.pa");
      execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--disable-shm=yes", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ <= 0) return false;
    const std::string ask = "PULSE_SERVER='" + address() + "' pactl info >/dev/null 2>&1";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::system(ask.c_str()) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // As a crash would end it.
  void kill_hard() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
};

}  // namespace test_support
