#include "recorder/capture/desktop_lookup.h"

#include "platform/platform.h"

namespace recorder::capture {

obs::DesktopLookup platform_desktop_lookup() {
  obs::DesktopLookup lookup;
  lookup.window_id = [](obs::WindowHandle window) {
    return platform::obs_window_id(static_cast<platform::WindowHandle>(window));
  };
  lookup.displays = []() -> common::Result<std::vector<obs::DisplayRecord>> {
    auto monitors = platform::list_monitors();
    if (!monitors.ok()) return common::error(monitors.error());
    std::vector<obs::DisplayRecord> records;
    for (const auto& monitor : monitors.value()) {
      obs::DisplayRecord record;
      record.device_name = monitor.name;
      record.device_id = platform::monitor_device_id(monitor.name);
      record.handle = static_cast<obs::MonitorHandle>(monitor.handle);
      record.x = monitor.x;
      record.y = monitor.y;
      record.width = monitor.width;
      record.height = monitor.height;
      record.primary = monitor.primary;
      records.push_back(std::move(record));
    }
    return records;
  };
  return lookup;
}

}  // namespace recorder::capture
