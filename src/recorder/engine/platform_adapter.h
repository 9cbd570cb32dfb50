// The recorder's OS port on the real platform layer.
#pragma once

#include <memory>

#include "platform/platform.h"
#include "recorder/engine/ports.h"

namespace recorder::engine {

// The Platform port as the program plugs it in, where the tests plug in fakes; each override
// answers as the matching Platform method describes.
class SystemPlatform final : public Platform {
 public:
  common::Result<std::vector<ProcessEntry>> snapshot_processes() override;
  std::vector<WindowEntry> list_top_windows() override;
  std::optional<WindowHandle> foreground_window() override;
  std::optional<MonitorInfo> monitor_of_window(WindowHandle window) override;
  common::Result<std::uint64_t> disk_free_bytes(const std::filesystem::path& path) override;
  bool move_to_recycle_bin(const std::filesystem::path& path) override;
  void compositor_flush() override;
  std::optional<std::string> default_microphone() override;
  bool free_orphaned_work_folder(const std::filesystem::path& session_dir) override;
  std::uint64_t sound_server_returns() override;

 private:
  // Kept by the adapter so the count behind sound_server_returns carries over from call to call;
  // the port says the watch begins at the first call.
  std::unique_ptr<platform::SoundServerWatch> sound_watch_;
};

}  // namespace recorder::engine
