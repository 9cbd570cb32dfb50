/*
 * Implements the recorder engine's shell port on the framework app. Status goes into the shared
 * State and then to the tray and windows on the UI thread; choices and settings go through State's
 * locked members; save-window work goes to the save-popup helpers. publish_status raises a flag on
 * each change back to Idle, and MemoryReleasingInbox clears that flag and triggers a release the
 * next time the recording thread waits.
 */
#include "main/recorder_shell.h"

#include <string>
#include <utility>

#include "main/save_popup.h"
#include "main/state.h"
#include "main/windows.h"

namespace ravlo {

void RecorderShell::publish_status(const recorder::RecordingStatus& status) {
  using Kind = recorder::RecordingStatus::Kind;
  // Only a change into Idle from another kind raises the flag; Idle after Idle, or Idle at start
  // (last_kind_ begins as Idle), does not.
  if (status.kind == Kind::Idle && last_kind_ != Kind::Idle) memory_release_due_ = true;
  last_kind_ = status.kind;
  // While something records, the page engine stays up: the save window the
  // game's exit brings then shows its data at once.
  const bool pages_warm = status.kind != Kind::Idle;
  State& state = app_.state<State>();
  state.recording_flag->store(status.is_recording());
  state.status.replace(status);
  const nlohmann::ordered_json payload = recorder::status_to_json(status);
  const std::string text = recorder::status_text(status);
  const std::string tooltip = recorder::status_tooltip(status);
  // The tray's texts change on the UI thread; the caller waits for them, so
  // this is never called there.
  (void)app_.post_and_wait<bool>([this, &state, &payload, &text, &tooltip, pages_warm] {
    app_.keep_pages_warm(pages_warm);
    (void)app_.emit_all("recording_status", payload);
    state.status_item.set_text(text);
    if (app_.has_tray("main")) (void)app_.set_tray_tooltip("main", tooltip);
    return true;
  });
}

// Reads and clears the flag in one step, so each ended recording yields at most one release
// request.
bool RecorderShell::take_memory_release_due() { return std::exchange(memory_release_due_, false); }

common::RecvStatus MemoryReleasingInbox::wait_until(recorder::engine::Instant deadline, recorder::RecorderMsg& out) {
  // The release request comes before the inner inbox blocks until the deadline; try_take never
  // triggers one.
  if (shell_.take_memory_release_due()) release_();
  return inner_.wait_until(deadline, out);
}

void RecorderShell::store_pending_choice(recorder::PendingChoice choice) {
  app_.state<State>().pending_choice.replace(std::move(choice));
}

void RecorderShell::clear_pending_choice_of(std::uint64_t session_id) {
  app_.state<State>().pending_choice.with([session_id](std::optional<recorder::PendingChoice>& choice) {
    // Only that session's choice is dropped; a choice from another session stays.
    if (choice && choice->session_id == session_id) choice.reset();
  });
}

void RecorderShell::show_notification(const std::string& text) { (void)app_.notify("Ravlo", text); }

void RecorderShell::show_save_window() { show_window(app_, "save"); }

void RecorderShell::bump_popup_generation() { app_.state<State>().popup_generation.fetch_add(1); }

bool RecorderShell::request_hide_save_popup(common::Sender<bool> answer) {
  return ravlo::request_hide_save_popup(app_, std::move(answer)).ok();
}

void RecorderShell::post_save_popup_refresh(bool pending_files_left) {
  framework::App& app = app_;
  (void)app_.post([&app, pending_files_left] { refresh_save_popup(app, pending_files_left); });
}

bool RecorderShell::mic_muted() { return mic_muted_->load(); }

config::Config RecorderShell::config_snapshot() { return config::config_snapshot(app_.state<State>().config); }

void RecorderShell::update_config(const std::function<bool(config::Config&)>& change) {
  config::SharedConfig& shared = app_.state<State>().config;
  // Nothing is written when the change would change nothing.
  config::Config probe = config::config_snapshot(shared);
  // change runs twice: once on a copy to learn whether it changes anything, then on the shared
  // settings inside update_config, where its result is ignored.
  if (!change(probe)) return;
  config::update_config(shared, [&change](config::Config& settings) { (void)change(settings); });
}

}  // namespace ravlo
