// The command context of the running program: the framework's App, the
// shared State and the platform layer.
#pragma once

#include "framework/app.h"
#include "main/commands/context.h"

namespace ravlo {

// Every override forwards straight to the App's State, the config functions or the platform layer,
// and it keeps no state of its own beyond the App reference.
class AppCommandContext final : public CommandContext {
 public:
  // Only a reference is stored, so the App must outlive this context and every task that still
  // holds it. Tasks queued on the worker pool or posted to the UI thread may run after the call
  // that created them has returned.
  explicit AppCommandContext(framework::App& app) : app_(app) {}

  config::Config config_snapshot() override;
  common::Status update_config(const std::function<void(config::Config&)>& edit) override;
  recorder::RecordingStatus recording_status() override;
  std::optional<recorder::PendingChoice> pending_choice() override;
  std::optional<recorder::PendingChoice> take_pending_choice(std::uint64_t session_id, std::uint64_t choice_id) override;
  bool send_to_recorder(recorder::RecorderMsg message) override;
  bool has_pending_work() override;
  void focus_save_window() override;
  std::uint64_t disk_free_bytes(const std::filesystem::path& path) override;
  bool move_to_recycle_bin(const std::filesystem::path& path) override;
  void open_output_folder(std::function<void(common::Status)> done) override;
  common::Result<std::optional<std::string>> pick_folder(const std::string& title,
                                                          const std::optional<std::filesystem::path>& start_dir) override;
  void reveal_file(const std::filesystem::path& path) override;
  common::Result<ExportPlaces> export_places() override;
  common::Result<platform::AutostartMode> apply_autostart(bool on) override;
  platform::AutostartMode autostart_mode() override;
  common::Result<std::vector<platform::ProcessEntry>> snapshot_processes() override;
  std::vector<platform::WindowEntry> list_top_windows() override;
  std::uint32_t own_pid() override;
  std::vector<Microphone> list_microphones() override;
  config::LocalDateTime local_now() override;

 private:
  // Not owned. Each method looks up State through it on every call, so it never holds a cached
  // copy of the settings or of the recorder state.
  framework::App& app_;
};

}  // namespace ravlo
