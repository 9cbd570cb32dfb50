/*
 * Implements CommandContext for the running program by forwarding each call to the shared State
 * held by the framework App, to the config module, or to the platform layer. Settings go through
 * config::config_snapshot and config::update_config_reporting on State's SharedConfig, so writes
 * from here wait on its writer lock like any other writer. Recorder calls use State's guarded
 * slots (status, pending_choice, recorder_tx) through their copy and with accessors. Work that
 * touches windows, such as raising the save window or revealing a file, is posted to the App
 * instead of being run on the calling thread.
 */
#include "main/commands/app_context.h"

#include <system_error>

#include "common/path_text.h"
#include "main/save_popup.h"
#include "main/state.h"
#include "main/tray.h"
#include "manifest/folders.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace ravlo {

config::Config AppCommandContext::config_snapshot() { return config::config_snapshot(app_.state<State>().config); }

// The edit runs on a snapshot taken under the writer lock, and the result replaces the settings
// even when config.json could not be written; only then does the returned status carry the write
// failure's reason.
common::Status AppCommandContext::update_config(const std::function<void(config::Config&)>& edit) {
  return config::update_config_reporting(app_.state<State>().config, edit);
}

recorder::RecordingStatus AppCommandContext::recording_status() { return app_.state<State>().status.copy(); }

std::optional<recorder::PendingChoice> AppCommandContext::pending_choice() {
  return app_.state<State>().pending_choice.copy();
}

std::optional<recorder::PendingChoice> AppCommandContext::take_pending_choice(std::uint64_t session_id,
                                                                             std::uint64_t choice_id) {
  // The id check and the removal happen inside one with call, so two answers to the same question
  // cannot both take it. A mismatch leaves the slot as it was and yields none, which
  // resolve_choice answers as "stale".
  return app_.state<State>().pending_choice.with([&](std::optional<recorder::PendingChoice>& slot) {
    std::optional<recorder::PendingChoice> taken;
    if (slot && slot->session_id == session_id && slot->choice_id == choice_id) taken = std::exchange(slot, std::nullopt);
    return taken;
  });
}

bool AppCommandContext::send_to_recorder(recorder::RecorderMsg message) {
  // A message handed back by a failed send is dropped after the lock is released.
  std::optional<recorder::RecorderMsg> returned = app_.state<State>().recorder_tx.with(
      [&](recorder::RecorderSender& sender) { return sender.send(std::move(message)); });
  // send hands the message back only when it could not be delivered, so true means nothing came
  // back.
  return !returned.has_value();
}

bool AppCommandContext::has_pending_work() { return ravlo::has_pending_work(app_); }

void AppCommandContext::focus_save_window() {
  // Only the App pointer is captured. The raising runs later on the UI thread, and whether the
  // post succeeded is ignored.
  framework::App* app = &app_;
  (void)app_.post([app] { focus_save_popup(*app); });
}

std::uint64_t AppCommandContext::disk_free_bytes(const fs::path& path) { return platform::disk_free_bytes(path); }

bool AppCommandContext::move_to_recycle_bin(const fs::path& path) { return platform::move_to_recycle_bin(path); }

void AppCommandContext::open_output_folder(std::function<void(common::Status)> done) {
  ravlo::open_output_folder(app_, std::move(done));
}

common::Result<std::optional<std::string>> AppCommandContext::pick_folder(const std::string& title,
                                                                         const std::optional<fs::path>& start_dir) {
  return app_.pick_folder(title, start_dir ? common::path_to_utf8(*start_dir) : std::string(), "settings");
}

void AppCommandContext::reveal_file(const fs::path& path) {
  // The path is turned into UTF-8 text before posting, so the posted task owns its own string.
  framework::App* app = &app_;
  (void)app_.post([app, file = common::path_to_utf8(path)] { app->reveal_file(file, {}); });
}

common::Result<ExportPlaces> AppCommandContext::export_places() {
  auto log_dir = manifest::app_log_dir();
  if (!log_dir) return common::error(log_dir.error());
  ExportPlaces places;
  places.log_dir = log_dir.value();
  places.config_path = app_.state<State>().config_path;
  std::error_code error;
  auto desktop = manifest::user_desktop_dir();
  // An error from is_directory counts as "not a folder", so an unreadable Desktop falls back to
  // the home folder. Only a missing log folder or a missing home folder fails the whole call.
  if (desktop && fs::is_directory(*desktop, error)) {
    places.archive_dir = *desktop;
  } else {
    auto home = manifest::home_dir();
    if (!home) return common::error(home.error());
    places.archive_dir = home.value();
  }
  // An unknown executable path becomes an empty path and so an empty string, which ExportPlaces
  // documents as unknown.
  places.executable = common::path_to_utf8(platform::executable_path().value_or(fs::path()));
#ifndef _WIN32
  // Windows's own report lines name the Run value and the Startup shortcut.
  const auto autostart = platform::default_autostart_places();
  places.autostart_files = {platform::autostart_entry_path(autostart),
                            platform::startup_shortcut_path(autostart)};
#endif
  return places;
}

common::Result<platform::AutostartMode> AppCommandContext::apply_autostart(bool on) {
  return platform::apply_autostart(on);
}

platform::AutostartMode AppCommandContext::autostart_mode() { return platform::autostart_mode(); }

common::Result<std::vector<platform::ProcessEntry>> AppCommandContext::snapshot_processes() {
  return platform::snapshot_processes();
}

std::vector<platform::WindowEntry> AppCommandContext::list_top_windows() { return platform::list_top_windows(); }

std::uint32_t AppCommandContext::own_pid() { return platform::current_process_id(); }

std::vector<Microphone> AppCommandContext::list_microphones() {
  std::vector<Microphone> list;
  // Copies each platform entry into the command layer's Microphone, moving its id and name out of
  // the temporary list.
  for (auto& microphone : platform::list_microphones()) list.push_back({std::move(microphone.id), std::move(microphone.name)});
  return list;
}

config::LocalDateTime AppCommandContext::local_now() { return config::local_date_time_now(); }

}  // namespace ravlo
