// The settings record, its JSON forms, the built-in settings, the settings
// file and the shared settings that the UI thread and the recording thread
// both read and write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace config {

// What a recording shows: the game window only, or the whole monitor the game is on.
enum class Scope { Window, Monitor };

// "window" / "monitor", as in JSON.
std::string_view scope_json_name(Scope scope);

struct Game {
  std::string name;
  std::vector<std::string> exes;  // executable file names, matched whole, ASCII case ignored
  bool enabled = false;
  std::optional<Scope> scope;  // none follows Config::scope

  bool operator==(const Game&) const = default;
};

// Keys in this order are the order of the JSON object and of the array form.
struct Config {
  std::vector<Game> games;  // priority order
  Scope scope = Scope::Window;
  std::filesystem::path out_dir;
  std::uint32_t resolution = 0;  // output height; 0 takes the game monitor's size
  std::string name_template;
  bool mic_enabled = false;
  std::optional<std::string> mic_device;  // none: the default capture device
  bool autostart = false;
  bool continue_after_exit = false;
  std::vector<std::filesystem::path> pending;  // saved without a name choice, waiting in the save window
  std::optional<std::filesystem::path> recording;  // work folder of the recording in progress

  bool operator==(const Config&) const = default;
};

// Reads settings from JSON text: one object (or array of the values in key
// order) with only JSON white space around it. Keys given twice, a byte-order
// mark and trailing content are refused. The error names the key or value.
common::Result<Config> config_from_text(std::string_view text);
// The same rules for an already parsed value (the settings page's `cfg`).
common::Result<Config> config_from_value(const nlohmann::json& value);
common::Result<Config> config_from_value(const nlohmann::ordered_json& value);

// The settings file's text: two-space indentation, every key, no final line
// break. Fails with "path contains invalid UTF-8 characters" for such a path.
common::Result<std::string> config_to_pretty_json(const Config& config);
// The same keys, order and escapes without any blank or line break.
common::Result<std::string> config_to_json(const Config& config);

// The built-in settings, the save folder under the given user folders: the
// Videos folder joined with "Ravlo"; without one the home folder joined with
// "Ravlo"; without either the temporary folder joined with "Ravlo".
Config builtin_config(const std::optional<std::filesystem::path>& videos_dir,
                      const std::optional<std::filesystem::path>& home_dir);
// The built-in settings for the current user.
Config builtin_config();

// config.json as read at start.
struct LoadedConfig {
  Config config;
  // The file exists but could not be used: SharedConfig keeps a copy of it
  // before the first save replaces it.
  bool file_unreadable = false;
};

// Reads config.json, or gives the built-in settings: silently when the file
// is missing, with a warning (target "ravlo") when it cannot be used. The file
// itself is never touched here.
LoadedConfig load_config_file(const std::filesystem::path& config_path);

// The current settings shared by every thread, and where they are saved.
// Readers take copies; writers replace the whole record. Writers take turns
// on their own mutex, so the config lock is held only to copy or swap.
class SharedConfig {
 public:
  SharedConfig(Config initial, std::filesystem::path config_path, bool file_unreadable = false);
  SharedConfig(LoadedConfig loaded, std::filesystem::path config_path);
  SharedConfig(const SharedConfig&) = delete;
  SharedConfig& operator=(const SharedConfig&) = delete;

  const std::filesystem::path& config_path() const { return config_path_; }

 private:
  friend Config config_snapshot(const SharedConfig& shared);
  friend bool save_config(SharedConfig& shared, const Config& config);
  friend bool update_config(SharedConfig& shared, const std::function<void(Config&)>& edit);
  friend common::Status update_config_reporting(SharedConfig& shared, const std::function<void(Config&)>& edit);

  // `reason`, when given, receives why the file was not written.
  bool write_locked(const Config& config, std::string* reason = nullptr);
  void replace(Config config);

  const std::filesystem::path config_path_;
  mutable std::mutex config_mutex_;  // the config lock: guards config_ only
  Config config_;
  std::mutex writer_mutex_;  // serialises file writes; never taken under config_mutex_
  bool keep_unreadable_copy_ = false;  // guarded by writer_mutex_
};

// A copy of the current settings; changing it changes nothing shared.
Config config_snapshot(const SharedConfig& shared);

// Writes config.json (atomically) and then makes the record the shared
// settings, also when the write failed; a failure is logged as
// "写配置失败 {}：{}" under "ravlo". Returns whether the file was written.
bool save_config(SharedConfig& shared, const Config& config);

// Reads the current settings, lets `edit` change them and saves the result,
// all while other writers wait, so no writer undoes another's change. The
// edit may take snapshots but must not save. Returns whether the file was written.
bool update_config(SharedConfig& shared, const std::function<void(Config&)>& edit);
// The same, failing with the reason when config.json could not be written
// (the settings are replaced all the same), for callers that tell the user.
common::Status update_config_reporting(SharedConfig& shared, const std::function<void(Config&)>& edit);

// Replaces the file's content through a temporary file in the same folder,
// so a failed write leaves the old file whole. A symbolic link is written
// through; a read-only file is refused.
common::Status write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace config
