// The platform layer's own connection to the X server, opened on first use
// and shared by every caller under one lock (Xlib calls on one Display must
// not interleave). Errors on this connection are ignored: a window that
// vanishes between two requests must not end the program; every call's
// result is checked instead.
#pragma once

#include "platform/linux/x11_headers.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

class Session {
 public:
  // Takes the lock and connects when not yet connected.
  Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // False when no display could be opened.
  explicit operator bool() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  Window root() const;

  // Interned once per connection.
  Atom atom(const char* name);

  // 32-bit property values (CARDINAL, WINDOW, ATOM...) as Xlib hands them.
  std::optional<std::vector<unsigned long>> longs(Window window, const char* property, Atom type);
  std::optional<unsigned long> first_long(Window window, const char* property, Atom type);
  // A text property of type UTF8_STRING or STRING (Latin-1), as UTF-8; the
  // raw bytes of any other 8-bit type.
  std::optional<std::string> text(Window window, Atom property);

 private:
  std::unique_lock<std::mutex> lock_;
  Display* display_ = nullptr;
};

}  // namespace platform::x11
