// Small X11 helpers for the capture tests: a window that paints a moving
// pattern, and RandR virtual monitors. Kept apart from libobs's headers since
// Xlib's macros clash with them.
#pragma once

#include <memory>
#include <string>

namespace capture_test {

// A window covering the screen, repainted with a moving bar about 60 times a
// second until destroyed.
class MovingPattern {
 public:
  MovingPattern();
  ~MovingPattern();
  bool ok() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A window covering the screen: its left half pure red, its right half pure
// blue, until destroyed.
class ColourHalves {
 public:
  ColourHalves();
  ~ColourHalves();
  bool ok() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Adds a RandR virtual monitor (x, y, width, height) named `name`.
bool add_virtual_monitor(const std::string& name, int x, int y, int width, int height);
bool delete_virtual_monitor(const std::string& name);

}  // namespace capture_test
