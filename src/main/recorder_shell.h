// The recording thread's view of the shell: shared state, tray texts, the
// save window, notifications and the settings, on the real framework.
#pragma once

#include <atomic>
#include <functional>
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

  // True once after each recording has ended (recording thread).
  bool take_memory_release_due();

 private:
  framework::App& app_;
  std::shared_ptr<std::atomic<bool>> mic_muted_;
  recorder::RecordingStatus::Kind last_kind_ = recorder::RecordingStatus::Kind::Idle;
  bool memory_release_due_ = false;
};

// The recording thread's inbox. Before it waits, it hands back to the system
// the memory a recording that has ended left free: by then the loop has
// dropped the recording's objects.
class MemoryReleasingInbox final : public recorder::engine::Inbox {
 public:
  MemoryReleasingInbox(recorder::engine::Inbox& inner, RecorderShell& shell, std::function<void()> release)
      : inner_(inner), shell_(shell), release_(std::move(release)) {}

  common::RecvStatus wait_until(recorder::engine::Instant deadline, recorder::RecorderMsg& out) override;
  common::RecvStatus try_take(recorder::RecorderMsg& out) override { return inner_.try_take(out); }

 private:
  recorder::engine::Inbox& inner_;
  RecorderShell& shell_;
  std::function<void()> release_;
};

}  // namespace ravlo
