/*
 * Connects the save window on the UI thread with the recording thread, reading State's pending
 * choice, recording status and pending-file list. Hiding is requested from the recording thread
 * and carried out on the UI thread, which answers through a channel. Closing the window turns a
 * waiting choice into a Closed message for the recorder. A close, and a hide caused by a refresh
 * with no files left, both bump popup_generation.
 */
#include "main/save_popup.h"

#include <filesystem>
#include <system_error>

#include "main/state.h"

namespace ravlo {

bool has_pending_work(framework::App& app) {
  State& state = app.state<State>();
  if (state.pending_choice.with([](const auto& choice) { return choice.has_value(); })) return true;
  const bool desktop = state.status.with(
      [](const recorder::RecordingStatus& status) { return status.kind == recorder::RecordingStatus::Kind::Desktop; });
  // During a desktop recording pending files are not checked, so only a waiting choice counts.
  if (desktop) return false;
  const auto pending = config::config_snapshot(state.config).pending;
  for (const auto& path : pending) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // A path whose status cannot be read counts as absent, not as work.
    if (!error && std::filesystem::exists(status)) return true;
  }
  return false;
}

void on_save_window_event(framework::App& app, framework::WindowEvent& event) {
  if (event.kind != framework::WindowEventKind::CloseRequested) return;
  State& state = app.state<State>();
  state.popup_generation.fetch_add(1);
  // take empties the slot before sending, so a second close request finds nothing and sends no
  // further Closed.
  auto choice = state.pending_choice.take();
  if (!choice) return;
  recorder::Choice closed{std::nullopt, recorder::ChoiceDecision::closed(), choice->session_id, choice->choice_id};
  state.recorder_tx.with([&](recorder::RecorderSender& tx) { (void)tx.send(std::move(closed)); });
}

common::Status request_hide_save_popup(framework::App& app, common::Sender<bool> reply) {
  return app.post([&app, reply = std::move(reply)] { hide_save_popup(app, reply); });
}

void hide_save_popup(framework::App& app, const common::Sender<bool>& reply) {
  if (!app.has_window("save")) {
    (void)reply.send(true);
    return;
  }
  // Answers only once the window is off the screen, so the desktop recorded
  // next cannot show it.
  auto gone = app.hide_until_gone("save", kHideConfirmLimit);
  (void)reply.send(gone.ok() && gone.value());
}

void focus_save_popup(framework::App& app) {
  if (!app.has_window("save")) return;
  auto visible = app.is_visible("save");
  // A failed visibility query is treated like hidden, so the window is shown anyway.
  if (!visible.ok() || !visible.value()) (void)app.show("save");
  (void)app.unminimize("save");
  (void)app.set_focus("save");
}

void refresh_save_popup(framework::App& app, bool pending_files_left) {
  if (!app.has_window("save")) return;
  auto visible = app.is_visible("save");
  if (!visible.ok() || !visible.value()) return;
  if (pending_files_left) {
    (void)app.emit_to("save", "refresh", nullptr);
    return;
  }
  app.state<State>().popup_generation.fetch_add(1);
  (void)app.hide("save");
}

}  // namespace ravlo
