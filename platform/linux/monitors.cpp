// Monitors through RandR 1.5 monitors: the same list, in the same order, that
// libobs's xshm_input counts its `screen` setting by.

#include <cstdlib>

#include <fmt/format.h>

#include "platform/linux/x11_headers.h"
#include "platform/linux/x11_session.h"
#include "platform/linux/x11_windows.h"
#include "platform/platform.h"

namespace platform {

namespace {

common::Result<std::vector<DisplayInfo>> read_monitors(x11::Session& x) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(x.display(), &event_base, &error_base) ||
      !XRRQueryVersion(x.display(), &major, &minor) || (major == 1 && minor < 5)) {
    return common::error("RandR 1.5 is not available on this display");
  }
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(x.display(), x.root(), True, &count);
  if (monitors == nullptr && count != 0) return common::error("RandR did not list the monitors");

  std::vector<DisplayInfo> list;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    DisplayInfo info;
    if (char* name = XGetAtomName(x.display(), m.name)) {
      info.name = name;
      XFree(name);
    }
    // The name is the monitor's identity; a nameless one still needs one.
    if (info.name.empty()) info.name = fmt::format("monitor-{}", i);
    info.x = m.x;
    info.y = m.y;
    info.width = static_cast<std::uint32_t>(std::max(m.width, 0));
    info.height = static_cast<std::uint32_t>(std::max(m.height, 0));
    info.primary = m.primary != 0;
    info.index = static_cast<std::uint32_t>(i);
    info.handle = monitor_handle_for(info.name, ScreenRect{info.x, info.y, info.width, info.height});
    list.push_back(std::move(info));
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return list;
}

}  // namespace

common::Result<std::vector<DisplayInfo>> list_monitors() {
  x11::Session x;
  if (!x) {
    const char* name = std::getenv("DISPLAY");
    return common::error(fmt::format("cannot open the X display \"{}\"", name != nullptr ? name : ""));
  }
  return read_monitors(x);
}

std::optional<MonitorInfo> monitor_of_window(WindowHandle window) {
  x11::Session x;
  if (!x || window == 0) return std::nullopt;
  const auto rect = x11::window_rect(x, window);
  if (!rect) return std::nullopt;
  auto monitors = read_monitors(x);
  if (!monitors.ok()) return std::nullopt;

  std::vector<ScreenRect> rects;
  for (const DisplayInfo& m : monitors.value()) rects.push_back(ScreenRect{m.x, m.y, m.width, m.height});
  const auto index = nearest_monitor(*rect, rects);
  if (!index) return std::nullopt;
  const DisplayInfo& m = monitors.value()[*index];
  if (m.width == 0 || m.height == 0) return std::nullopt;
  return MonitorInfo{m.name, m.name, m.handle, m.width, m.height};
}

std::optional<std::string> monitor_device_id(const std::string& device_name) {
  if (device_name.empty()) return std::nullopt;
  auto monitors = list_monitors();
  if (!monitors.ok()) return std::nullopt;
  for (const DisplayInfo& m : monitors.value()) {
    if (m.name == device_name) return m.name;
  }
  return std::nullopt;
}

void dwm_flush() {
  x11::Session x;
  if (x) XSync(x.display(), False);
}

}  // namespace platform
