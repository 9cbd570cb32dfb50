// Which top-level windows are listed: the windows a user can see that could
// be a game's main window. The backends read the system's attributes into a
// WindowFacts record; the decision is made here, the same for every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/types.h"

namespace platform {

// What the filter needs to know of one top-level window. Each field names its
// Windows attribute and the X11 (EWMH/ICCCM) property it is read from there.
struct WindowFacts {
  WindowHandle handle = 0;
  // IsWindowVisible / viewable (mapped) or minimised.
  bool visible = false;
  // GetWindow(GW_OWNER) / WM_TRANSIENT_FOR.
  bool has_owner = false;
  // WS_EX_TOOLWINDOW / a utility, dock, toolbar or splash window type, or
  // skip-taskbar in _NET_WM_STATE.
  bool tool_window = false;
  // DWM cloaked / on another virtual desktop than the current one.
  bool cloaked = false;
  // The window text / _NET_WM_NAME, else WM_NAME; already cut with cut_title.
  std::string title;
  // Window rectangle in screen pixels; zero when it cannot be read.
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  // Owning process; 0 when unknown.
  std::uint32_t pid = 0;
};

// Most UTF-16 units a window title keeps.
inline constexpr std::size_t kMaxTitleUnits = 255;

// Cuts a UTF-8 title to its first `max_units` UTF-16 units, as Windows reads
// window texts into a fixed buffer. Invalid UTF-8 becomes U+FFFD; a character
// outside the BMP that would be cut in half becomes U+FFFD.
std::string cut_title(std::string_view utf8, std::size_t max_units = kMaxTitleUnits);

// Width times height of the rectangle, each side taken as a 32-bit signed
// difference.
std::int64_t window_area(const WindowFacts& facts);

// Appends the window to `list` when it passes the filter; returns whether it
// did. Listed: visible, without owner, not a tool window, not cloaked, with a
// non-empty title and a positive area.
bool top_window_filter(const WindowFacts& facts, std::vector<WindowEntry>& list);

}  // namespace platform
