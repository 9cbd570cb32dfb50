// The recording thread's view of the shell: shared state, tray texts, the
// save window, notifications and the settings, on the real framework.
#pragma once

#include <atomic>
#include <memory>

#include "framework/app.h"
#include "recorder/engine/ports.h"

namespace ravlo {

class RecorderShell final : public recorder::engine::Shell {
 public:
  // `mic_muted` is the flag the tray's mute item sets.
  RecorderShell(framework::App& app, std::shared_ptr<std::atomic<bool>> mic_muted)
      : app_(app), mic_muted_(std::move(mic_muted)) {}

  void publish_status(const recorder::RecordingStatus& status) override;
  void store_pending_choice(recorder::PendingChoice choice) override;
  void clear_pending_choice_of(std::uint64_t session_id) override;
  void show_notification(const std::string& text) override;
  void show_save_window() override;
  void bump_popup_generation() override;
  bool request_hide_save_popup(common::Sender<bool> answer) override;
  void post_save_popup_refresh(bool pending_files_left) override;
  bool mic_muted() override;
  config::Config config_snapshot() override;
  void update_config(const std::function<bool(config::Config&)>& change) override;

 private:
  framework::App& app_;
  std::shared_ptr<std::atomic<bool>> mic_muted_;
};

}  // namespace ravlo
