#include "recorder/engine/platform_adapter.h"

#include "platform/platform.h"

namespace recorder::engine {

common::Result<std::vector<ProcessEntry>> SystemPlatform::snapshot_processes() {
  return platform::snapshot_processes();
}

std::vector<WindowEntry> SystemPlatform::list_top_windows() { return platform::list_top_windows(); }

std::optional<WindowHandle> SystemPlatform::foreground_window() { return platform::foreground_window(); }

std::optional<MonitorInfo> SystemPlatform::monitor_of_window(WindowHandle window) {
  return platform::monitor_of_window(window);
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
