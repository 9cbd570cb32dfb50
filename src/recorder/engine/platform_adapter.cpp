#include "recorder/engine/platform_adapter.h"

#include "platform/platform.h"

namespace recorder::engine {

namespace {

MonitorInfo convert(const platform::MonitorInfo& info) {
  return {info.device_name, info.device_id, info.handle, info.width, info.height};
}

}  // namespace

common::Result<std::vector<ProcessEntry>> SystemPlatform::snapshot_processes() {
  return platform::snapshot_processes();
}

std::vector<WindowEntry> SystemPlatform::list_top_windows() {
  std::vector<WindowEntry> windows;
  for (auto& entry : platform::list_top_windows()) {
    windows.push_back({std::move(entry.title), entry.hwnd, entry.area, entry.pid});
  }
  return windows;
}

std::optional<WindowHandle> SystemPlatform::foreground_window() { return platform::foreground_window(); }

std::optional<MonitorInfo> SystemPlatform::monitor_of_window(WindowHandle window) {
  auto info = platform::monitor_of_window(window);
  if (!info) return std::nullopt;
  return convert(*info);
}

std::uint64_t SystemPlatform::disk_free_bytes(const std::filesystem::path& path) {
  return platform::disk_free_bytes(path);
}

bool SystemPlatform::move_to_recycle_bin(const std::filesystem::path& path) {
  return platform::move_to_recycle_bin(path);
}

void SystemPlatform::compositor_flush() { platform::dwm_flush(); }

std::optional<std::string> SystemPlatform::default_microphone() {
  return platform::default_microphone_id();
}

}  // namespace recorder::engine
