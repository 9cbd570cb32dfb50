// The stand-in game of the cost bench: a full-screen window that scrolls a
// textured picture at 60 frames per second, run as a process of its own so
// that the window's owner is the "game" process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace cost_bench {

// Entry point of the painter process: paints until SIGTERM, writing the
// number of frames painted so far to `frames_file` once a second (whole, by
// a rename). Exits 1 when it cannot open the display or write its count.
int paint_moving_texture(const std::string& frames_file);

class MovingTextureGame {
 public:
  // Starts this program again as the game `exe` (its executable name is the
  // base name of argv[0]), in a process group of its own, and waits (with a
  // bound) until its window shows.
  MovingTextureGame(const std::filesystem::path& folder, const std::string& exe);
  // Quits the painter when that was not done; a bad end is then a fault.
  ~MovingTextureGame();
  MovingTextureGame(const MovingTextureGame&) = delete;
  MovingTextureGame& operator=(const MovingTextureGame&) = delete;

  bool ok() const { return shown_; }
  // Why the window did not show ("the painter exited with code 1 before its
  // window showed"); "" when it did.
  const std::string& start_failure() const { return start_failure_; }
  // Frames painted so far, as last written by the painter; none when its
  // count cannot be read.
  std::optional<long> frames_painted() const;
  // Ends the painter: SIGTERM, a bounded wait, then SIGKILL to its process
  // group. "" when it ended on that SIGTERM with code 0; else how it ended
  // ("the painter died: signal 11 (SIGSEGV) before its quit"). Only the
  // first call reports; later ones give "".
  std::string quit();

 private:
  pid_t pid_ = -1;  // the painter while it runs and is not reaped
  bool shown_ = false;
  std::string start_failure_;
  std::filesystem::path frames_file_;
};

}  // namespace cost_bench
