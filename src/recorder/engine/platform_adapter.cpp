/*
 * Implements the engine's platform port by forwarding each call to the platform layer. Only two
 * methods add behaviour of their own. free_orphaned_work_folder turns a failure into a logged
 * warning and false. sound_server_returns creates its watcher on first use.
 */
#include "recorder/engine/platform_adapter.h"

#include <fmt/format.h>

#include "common/path_text.h"
#include "common/log/log.h"
#include "platform/platform.h"
#include "recorder/engine/log_target.h"

namespace recorder::engine {

common::Result<std::vector<ProcessEntry>> SystemPlatform::snapshot_processes() {
  return platform::snapshot_processes();
}

std::vector<WindowEntry> SystemPlatform::list_top_windows() { return platform::list_top_windows(); }

std::optional<WindowHandle> SystemPlatform::foreground_window() { return platform::foreground_window(); }

std::optional<MonitorInfo> SystemPlatform::monitor_of_window(WindowHandle window) {
  return platform::monitor_of_window(window);
}

common::Result<std::uint64_t> SystemPlatform::disk_free_bytes(const std::filesystem::path& path) {
  return platform::read_disk_free_bytes(path);
}

bool SystemPlatform::move_to_recycle_bin(const std::filesystem::path& path) {
  return platform::move_to_recycle_bin(path);
}

void SystemPlatform::compositor_flush() { platform::dwm_flush(); }

std::optional<std::string> SystemPlatform::default_microphone() {
  return platform::default_microphone_id();
}

bool SystemPlatform::free_orphaned_work_folder(const std::filesystem::path& session_dir) {
  // A fresh default OrphanWatch is passed on each call.
  auto freed = platform::free_orphaned_work_folder(session_dir, platform::OrphanWatch{});
  if (freed.ok()) return freed.value();
  // A failure is logged with the folder path and reported as nothing freed, so callers see only
  // the bool.
  common::log_warn(kTarget, fmt::format("结束遗留的混流进程失败 {}：{}", common::path_to_utf8(session_dir),
                                           freed.error()));
  return false;
}

std::uint64_t SystemPlatform::sound_server_returns() {
  // The watcher is created on the first call and kept for every later call.
  if (!sound_watch_) sound_watch_ = std::make_unique<platform::SoundServerWatch>();
  return sound_watch_->returns();
}

}  // namespace recorder::engine
