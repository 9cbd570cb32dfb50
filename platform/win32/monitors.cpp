// Monitors: MonitorFromWindow for a window's monitor, EnumDisplayMonitors for
// the list, and one EnumDisplayDevicesW per display for the device interface
// name that monitor capture takes as its `monitor_id`.
#include <windows.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/platform.h"
#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// Uses the EX structure so the GDI device name comes with the rectangle. cbSize must equal that
// structure's size for the call to fill the extended fields.
std::optional<MONITORINFOEXW> monitor_info(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return info;
}

// szDevice is a fixed array of CCHDEVICENAME wide characters, read with that bound.
std::string device_name_of(const MONITORINFOEXW& info) {
  return win32::from_wide_buffer(info.szDevice, CCHDEVICENAME);
}

// Shared between list_monitors and the callback through the LPARAM. failed marks a monitor whose
// info could not be read.
struct Enumeration {
  std::vector<DisplayInfo> list;
  bool failed = false;
};

// Called once per monitor; returning FALSE stops the enumeration. index is the position in the
// list, so three monitors get 0, 1 and 2 in enumeration order.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto& enumeration = *reinterpret_cast<Enumeration*>(data);
  const auto info = monitor_info(monitor);
  if (!info) {
    enumeration.failed = true;
    return FALSE;
  }
  DisplayInfo display;
  display.device_name = device_name_of(*info);
  display.handle = win32::handle_of(monitor);
  display.x = info->rcMonitor.left;
  display.y = info->rcMonitor.top;
  // A negative extent is clamped to 0 before the unsigned cast. For example, left 200 and right
  // 100 give width 0 rather than a huge number.
  display.width = static_cast<std::uint32_t>(std::max<LONG>(info->rcMonitor.right - info->rcMonitor.left, 0));
  display.height = static_cast<std::uint32_t>(std::max<LONG>(info->rcMonitor.bottom - info->rcMonitor.top, 0));
  display.primary = (info->dwFlags & MONITORINFOF_PRIMARY) != 0;
  display.index = static_cast<std::uint32_t>(enumeration.list.size());
  enumeration.list.push_back(std::move(display));
  return TRUE;
}

}  // namespace

common::Result<std::vector<DisplayInfo>> list_monitors() {
  Enumeration enumeration;
  // Cleared first so the error text comes from this enumeration, not from a code left earlier on
  // the thread.
  SetLastError(ERROR_SUCCESS);
  if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&enumeration)) ||
      enumeration.failed) {
    return common::error(fmt::format("EnumDisplayMonitors failed: {}", win32::last_error_text()));
  }
  // Device IDs are looked up after the enumeration ends, one per display. A display without one
  // keeps an empty optional.
  for (DisplayInfo& display : enumeration.list) display.device_id = monitor_device_id(display.device_name);
  return std::move(enumeration.list);
}

std::optional<MonitorInfo> monitor_of_window(WindowHandle handle) {
  HWND window = win32::hwnd_of(handle);
  if (!IsWindow(window)) return std::nullopt;
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  // Rejects a null handle and a handle with all bits set.
  if (monitor == nullptr || monitor == reinterpret_cast<HMONITOR>(~std::uintptr_t{0})) return std::nullopt;
  const auto info = monitor_info(monitor);
  if (!info) return std::nullopt;
  const LONG width = info->rcMonitor.right - info->rcMonitor.left;
  const LONG height = info->rcMonitor.bottom - info->rcMonitor.top;
  // Unlike list_monitors, this reports no monitor at all when its size is zero or negative.
  if (width <= 0 || height <= 0) return std::nullopt;
  MonitorInfo result;
  result.device_name = device_name_of(*info);
  result.device_id = monitor_device_id(result.device_name);
  result.handle = win32::handle_of(monitor);
  result.width = static_cast<std::uint32_t>(width);
  result.height = static_cast<std::uint32_t>(height);
  return result;
}

// Empty for an empty name, a failed lookup or a blank interface name.
std::optional<std::string> monitor_device_id(const std::string& device_name) {
  if (device_name.empty()) return std::nullopt;
  // Device 0 of a display is the first monitor attached to it.
  DISPLAY_DEVICEW device{};
  device.cb = sizeof(device);
  if (!EnumDisplayDevicesW(win32::to_wide(device_name).c_str(), 0, &device, EDD_GET_DEVICE_INTERFACE_NAME)) {
    return std::nullopt;
  }
  // DeviceID is a fixed wide array; its length in characters is its byte size divided by
  // sizeof(wchar_t).
  std::string id = win32::from_wide_buffer(device.DeviceID, sizeof(device.DeviceID) / sizeof(wchar_t));
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace platform
