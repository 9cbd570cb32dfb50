// The stand-in game of the cost bench: a full-screen window that scrolls a
// textured picture at 60 frames per second, run as a process of its own so
// that the window's owner is the "game" process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace cost_bench {

// Entry point of the painter process: paints until SIGTERM, writing the
// number of frames painted so far to `frames_file` once a second.
int paint_moving_texture(const std::string& frames_file);

class MovingTextureGame {
 public:
  // Starts this program again as the game `exe` (its executable name is the
  // base name of argv[0]) and waits until its window shows.
  MovingTextureGame(const std::filesystem::path& folder, const std::string& exe);
  ~MovingTextureGame();
  MovingTextureGame(const MovingTextureGame&) = delete;
  MovingTextureGame& operator=(const MovingTextureGame&) = delete;

  bool ok() const { return pid_ > 0 && shown_; }
  // Frames painted so far (as last written by the painter).
  long frames_painted() const;
  void quit();

 private:
  pid_t pid_ = -1;
  bool shown_ = false;
  std::filesystem::path frames_file_;
};

}  // namespace cost_bench
