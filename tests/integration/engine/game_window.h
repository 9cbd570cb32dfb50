// A stand-in game for the recorder's integration tests: a copy of the
// stand-in game program, run under a game's executable name, which opens and
// paints its own window. Kept apart from libobs's headers since Xlib's macros
// clash with them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace engine_test {

class FakeGame {
 public:
  struct Options {
    // Whether the window names its process in _NET_WM_PID, as toolkits do;
    // bare Xlib programs never do.
    bool net_wm_pid = true;
  };

  // Starts the game and waits (up to 20 s) until its window is mapped.
  FakeGame(const std::filesystem::path& folder, const std::string& exe);
  FakeGame(const std::filesystem::path& folder, const std::string& exe, Options options);
  ~FakeGame();
  FakeGame(const FakeGame&) = delete;
  FakeGame& operator=(const FakeGame&) = delete;

  bool ok() const { return pid_ > 0 && ready_; }
  pid_t pid() const { return pid_; }
  // Ends the process; the window goes with it. "" when this quit ended it
  // (or it was quit before); else what went wrong, said of the game: how it
  // had ended without the quit ("died: signal 9 (SIGKILL) before its quit",
  // "exited with code 0 before its quit"), or that it was not reaped within
  // 10 s of its SIGKILL.
  std::string quit();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace engine_test
