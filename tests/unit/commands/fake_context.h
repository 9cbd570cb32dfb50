// A CommandContext over real settings in a temporary folder, a scripted
// recorder and scripted system answers.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "common/log/log.h"
#include "main/commands/context.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace ravlo::test {

// A fresh temporary folder, removed with everything in it.
class TempDir {
 public:
  // The path is only valid while this object, and so folder_, is alive.
  const std::filesystem::path& path() const { return folder_.path(); }
  // Names are converted from UTF-8, so a Chinese name given as std::string becomes the same file
  // on every platform.
  std::filesystem::path operator/(const std::string& name) const { return path() / common::path_from_utf8(name); }

 private:
  test_support::TempFolder folder_{"ravlo-commands"};
};

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  // Binary mode keeps line endings as written, so read_text gives back the exact bytes.
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using test_support::LogCapture;

// Each override either returns a public field the test sets or records what it was asked, so tests
// script the outside world through the fields and read the calls back afterwards.
class FakeContext : public CommandContext {
 public:
  explicit FakeContext(config::Config initial, std::filesystem::path config_path)
      : shared(std::move(initial), std::move(config_path)) {}

  config::Config config_snapshot() override { return config::config_snapshot(shared); }
  common::Status update_config(const std::function<void(config::Config&)>& edit) override {
    // Counted before the update runs, so a write that fails is still counted.
    ++config_writes;
    return config::update_config_reporting(shared, edit);
  }

  recorder::RecordingStatus recording_status() override { return status; }
  std::optional<recorder::PendingChoice> pending_choice() override {
    std::lock_guard lock(mutex);
    return choice;
  }
  // Takes the question only when both ids match, leaving nothing pending; a mismatch leaves it in
  // place and returns none.
  std::optional<recorder::PendingChoice> take_pending_choice(std::uint64_t session_id, std::uint64_t choice_id) override {
    std::lock_guard lock(mutex);
    if (choice && choice->session_id == session_id && choice->choice_id == choice_id) {
      return std::exchange(choice, std::nullopt);
    }
    return std::nullopt;
  }
  bool send_to_recorder(recorder::RecorderMsg message) override {
    // A gone recorder is reported before the lock is taken, and nothing is recorded.
    if (!recorder_alive) return false;
    std::lock_guard lock(mutex);
    sent.push_back(std::move(message));
    // The hook runs on the stored copy with mutex held; a hook that neither sends nor drops the
    // sender leaves the caller waiting.
    if (on_send) on_send(std::get<recorder::Choice>(sent.back()));
    return true;
  }

  bool has_pending_work() override { return pending_work; }
  void focus_save_window() override { ++focus_requests; }

  std::uint64_t disk_free_bytes(const std::filesystem::path& path) override {
    free_asked.push_back(path);
    return free_bytes;
  }
  bool move_to_recycle_bin(const std::filesystem::path& path) override {
    recycled.push_back(path);
    // With recycling switched off nothing is removed; otherwise the file is deleted outright, and
    // a failed removal gives false.
    if (!recycle_works) return false;
    std::error_code error;
    return std::filesystem::remove(path, error);
  }
  void open_output_folder(std::function<void(common::Status)> done) override {
    ++output_folder_opened;
    // The callback runs at once, on the calling thread.
    done(file_manager_error ? common::Status(common::error(*file_manager_error)) : common::Status());
  }
  common::Result<std::optional<std::string>> pick_folder(const std::string& title,
                                                          const std::optional<std::filesystem::path>& start) override {
    picker_title = title;
    picker_start = start;
    return picked;
  }
  void reveal_file(const std::filesystem::path& path) override { revealed.push_back(path); }
  common::Result<ExportPlaces> export_places() override { return places; }

  common::Result<platform::AutostartMode> apply_autostart(bool on) override {
    autostart_applied.push_back(on);
    if (autostart_error) return common::error(*autostart_error);
    // A successful apply reports Registry for on and Off for off, and autostart_mode returns the
    // same afterwards.
    mode = on ? platform::AutostartMode::Registry : platform::AutostartMode::Off;
    return mode;
  }
  platform::AutostartMode autostart_mode() override { return mode; }

  common::Result<std::vector<platform::ProcessEntry>> snapshot_processes() override {
    // Clearing processes makes the snapshot fail with a fixed error.
    if (!processes) return common::error("创建进程快照失败：boom");
    return *processes;
  }
  std::vector<platform::WindowEntry> list_top_windows() override { return windows; }
  std::uint32_t own_pid() override { return 4242; }
  std::vector<Microphone> list_microphones() override { return microphones; }
  config::LocalDateTime local_now() override { return now; }

  config::SharedConfig shared;
  int config_writes = 0;

  std::mutex mutex;
  recorder::RecordingStatus status;
  std::optional<recorder::PendingChoice> choice;
  // Read in send_to_recorder before mutex is taken, so it is atomic rather than guarded by the
  // lock.
  std::atomic<bool> recorder_alive{true};
  std::vector<recorder::RecorderMsg> sent;
  std::function<void(recorder::Choice&)> on_send;  // runs with `mutex` held

  bool pending_work = false;
  int focus_requests = 0;

  std::uint64_t free_bytes = 0;
  std::vector<std::filesystem::path> free_asked;
  bool recycle_works = true;
  std::vector<std::filesystem::path> recycled;
  int output_folder_opened = 0;
  std::optional<std::string> file_manager_error;  // none: a file manager starts
  std::string picker_title;
  std::optional<std::filesystem::path> picker_start;
  // Starts as a successful, empty result.
  common::Result<std::optional<std::string>> picked = std::optional<std::string>();
  std::vector<std::filesystem::path> revealed;
  // Export fails with this error until a test sets places.
  common::Result<ExportPlaces> places = common::error("no places");

  std::vector<bool> autostart_applied;
  std::optional<std::string> autostart_error;
  platform::AutostartMode mode = platform::AutostartMode::Off;

  std::optional<std::vector<platform::ProcessEntry>> processes = std::vector<platform::ProcessEntry>{};
  std::vector<platform::WindowEntry> windows;
  std::vector<Microphone> microphones;
  // A fixed clock keeps archive names stable: 2025-01-02 13:04:05 gives the
  // ...-20250102-130405.zip name the export tests expect.
  config::LocalDateTime now{2025, 1, 2, 13, 4, 5, 8 * 3600};
};

inline config::Config sample_config() {
  config::Config cfg;
  cfg.games = {{"LOL", {"League of Legends.exe", "LeagueClientUx.exe"}, true, std::nullopt},
               {"Apex", {"r5apex.exe"}, false, config::Scope::Monitor}};
  cfg.scope = config::Scope::Window;
  cfg.out_dir = "/home/u/Videos/Ravlo";
  cfg.resolution = 1080;
  cfg.name_template = "${game}_${time:YYYY-MM-DD HH:mm:ss}";
  cfg.mic_enabled = true;
  cfg.autostart = false;
  return cfg;
}

}  // namespace ravlo::test
