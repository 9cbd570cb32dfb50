// What a recording shows and the monitors it remembers: plain records with no
// libobs in them, so that the recorder engine can hold them too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/common/types.h"

namespace recorder::capture {

using platform::MonitorHandle;
using platform::WindowHandle;

// The game's top-level window.
struct GameWindow {
  WindowHandle window = 0;
  bool operator==(const GameWindow&) const = default;
};
// The whole monitor the game is on; the game's sound follows its window.
struct GameMonitor {
  MonitorHandle monitor = 0;
  WindowHandle window = 0;
  bool operator==(const GameMonitor&) const = default;
};
// The desktop of a monitor, after the game has gone; no game sound.
struct DesktopMonitor {
  std::string device_name;
  std::optional<std::string> device_id;
  MonitorHandle handle = 0;
  bool operator==(const DesktopMonitor&) const = default;
};
// Equal targets show the same thing: the same window, the same monitor and
// window, or the same remembered monitor.
using CaptureTarget = std::variant<GameWindow, GameMonitor, DesktopMonitor>;

// A display as it exists now.
struct MonitorEntry {
  std::string device_name;
  std::optional<std::string> device_id;
  MonitorHandle handle = 0;
  platform::DisplayInfo display;
};

// A monitor as the recorder remembers it; found again by its device id.
struct MonitorIdentity {
  std::string device_name;
  std::optional<std::string> device_id;
  MonitorHandle handle = 0;
  bool operator==(const MonitorIdentity&) const = default;
};

MonitorIdentity identity_of(const MonitorEntry& entry);
MonitorIdentity identity_of(const platform::MonitorInfo& info);

// Whether two monitors are the same screen: by device id when either has one,
// else by handle and, where both are named, by name.
bool same_screen(const MonitorIdentity& a, const MonitorIdentity& b);

enum class DesktopHealthFailure { MonitorMissing, NoFrame };
std::string_view desktop_health_failure_name(DesktopHealthFailure failure);

}  // namespace recorder::capture
