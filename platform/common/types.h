// Plain records shared by every backend of the platform layer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A top-level window: the XID on X11, the HWND value on Windows. 0 is none.
using WindowHandle = std::uint64_t;

// A monitor: stays the same while the displays do not change. 0 is none.
using MonitorHandle = std::uint64_t;

// One running process of a snapshot.
struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string exe;  // executable file name without any folder
  bool operator==(const ProcessEntry&) const = default;
};

// Where a folder held open is now: it may have been renamed or deleted since
// it was opened.
struct FolderPlace {
  enum class Kind { Unknown, At, Deleted };
  Kind kind = Kind::Unknown;  // Unknown: the system cannot tell
  std::filesystem::path path;  // for At
};

// One listed top-level window.
struct WindowEntry {
  std::string title;
  WindowHandle hwnd = 0;
  std::int64_t area = 0;  // width x height in pixels, always > 0
  std::uint32_t pid = 0;  // 0 when the system does not report one
};

// The monitor a window is on.
struct MonitorInfo {
  std::string device_name;               // display device name (the RandR monitor name on X11)
  std::optional<std::string> device_id;  // what monitor capture is told (the RandR name on X11)
  MonitorHandle handle = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One current monitor, in the display system's own order.
struct DisplayInfo {
  std::string device_name;  // device name and identity (the RandR monitor name on X11)
  // What monitor capture is told: monitor_device_id of `device_name` (the RandR
  // name on X11, the device interface name on Windows); none when the system gives none.
  std::optional<std::string> device_id;
  MonitorHandle handle = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  // Position in the enumeration order; on X11 the RandR monitor index that
  // libobs's xshm_input takes as its `screen` setting.
  std::uint32_t index = 0;
  bool operator==(const DisplayInfo&) const = default;
};

// How starting with the session is in force, in this order.
enum class AutostartMode { Off, Registry, StartupFolder };

// "off", "registry", "startup_folder": the form the pages see.
std::string_view autostart_mode_text(AutostartMode mode);
// "Off", "Registry", "StartupFolder": the form logs and the diagnostics show.
std::string_view autostart_mode_name(AutostartMode mode);

}  // namespace platform
