// A stand-in game for the recorder's integration test: a child process with
// its own executable name, and a visible window that claims to be its.
// Kept apart from libobs's headers since Xlib's macros clash with them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace engine_test {

class FakeGame {
 public:
  // Runs a copy of /bin/sleep named `exe` and maps a painted window with
  // `_NET_WM_PID` set to that process.
  FakeGame(const std::filesystem::path& folder, const std::string& exe);
  ~FakeGame();
  bool ok() const;
  // Ends the process; the window goes with it.
  void quit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine_test
