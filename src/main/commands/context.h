// What the command bodies need of the program and the system. The program's
// own implementation (app_context.h) works on the framework's App and the
// shared State; tests hand in fakes, so no command needs GTK to be tested.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "config/config.h"
#include "config/naming.h"
#include "platform/common/types.h"
#include "recorder/engine/messages.h"

namespace ravlo {

// One active microphone: the id the recorder gives its microphone source and
// the name people see.
struct Microphone {
  std::string id;
  std::string name;
};

// Where the diagnostics export reads and writes.
struct ExportPlaces {
  std::filesystem::path log_dir;
  std::filesystem::path config_path;
  std::filesystem::path archive_dir;  // the Desktop, else the home folder
  std::string executable;             // empty when unknown
  std::vector<std::filesystem::path> autostart_files;  // reported as present or not
};

class CommandContext {
 public:
  virtual ~CommandContext() = default;

  // ---- settings ----
  virtual config::Config config_snapshot() = 0;
  // Edits the current settings and writes config.json while other writers
  // wait; the settings are replaced even when the file could not be written,
  // and the error is the system's text.
  virtual common::Status update_config(const std::function<void(config::Config&)>& edit) = 0;

  // ---- recorder ----
  virtual recorder::RecordingStatus recording_status() = 0;
  virtual std::optional<recorder::PendingChoice> pending_choice() = 0;
  // Takes the waiting question out when both ids match; none otherwise.
  virtual std::optional<recorder::PendingChoice> take_pending_choice(std::uint64_t session_id,
                                                                     std::uint64_t choice_id) = 0;
  // False when the recording thread is gone.
  virtual bool send_to_recorder(recorder::RecorderMsg message) = 0;

  // ---- save window ----
  virtual bool has_pending_work() = 0;
  // Posts the raising of the save window to the UI thread; does not wait.
  virtual void focus_save_window() = 0;

  // ---- folders and files ----
  virtual std::uint64_t disk_free_bytes(const std::filesystem::path& path) = 0;
  virtual bool move_to_recycle_bin(const std::filesystem::path& path) = 0;
  // Creates the save folder and shows it in the file manager. `done` gets
  // the outcome, later or at once: an error (the system's text) only when no
  // file manager could be started.
  virtual void open_output_folder(std::function<void(common::Status)> done) = 0;
  // Blocks until the user picked a folder or cancelled. Not on the UI thread.
  virtual common::Result<std::optional<std::string>> pick_folder(const std::string& title,
                                                                  const std::optional<std::filesystem::path>& start_dir) = 0;
  // Shows the file selected in the file manager; does not wait, never fails.
  virtual void reveal_file(const std::filesystem::path& path) = 0;
  virtual common::Result<ExportPlaces> export_places() = 0;

  // ---- autostart ----
  virtual common::Result<platform::AutostartMode> apply_autostart(bool on) = 0;
  virtual platform::AutostartMode autostart_mode() = 0;

  // ---- running programs and devices ----
  virtual common::Result<std::vector<platform::ProcessEntry>> snapshot_processes() = 0;
  virtual std::vector<platform::WindowEntry> list_top_windows() = 0;
  virtual std::uint32_t own_pid() = 0;
  virtual std::vector<Microphone> list_microphones() = 0;

  // ---- clock ----
  virtual config::LocalDateTime local_now() = 0;
};

}  // namespace ravlo
