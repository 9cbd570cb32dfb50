// The libobs source types of each platform and the settings they take. The
// capture code is written once; only this data differs between Windows and
// Linux.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace recorder::obs {

// One setting of a settings change: written with obs_data_set_string, _int,
// _bool or _double according to the value's type.
struct Setting {
  std::string key;
  std::variant<std::string, std::int64_t, bool, double> value;
  bool operator==(const Setting&) const = default;
};
using SettingList = std::vector<Setting>;

struct SourceTypes {
  // Window capture: the identity string goes into `window_key`; `window_extra`
  // follows it at creation.
  std::string window_capture;
  std::string window_key;
  SettingList window_extra;
  bool window_hook_signals = false;  // connect "hooked"/"unhooked"

  // Monitor capture: `monitor_key` takes the monitor id as text, or, when
  // `monitor_by_index` is set, the monitor's index among the current displays.
  std::string monitor_capture;
  std::string monitor_key;
  bool monitor_by_index = false;

  // Applied as an update once a capture item is placed.
  SettingList after_placement;

  // The game's sound: bound to the game window (`game_audio_key` = window
  // identity) or, where the platform cannot capture one process, the fixed
  // setting `game_audio_fixed`.
  std::string game_audio;
  std::string game_audio_key;
  bool game_audio_follows_window = true;
  std::string game_audio_fixed_value;

  // Microphone.
  std::string microphone;
  std::string microphone_key;
};

SourceTypes windows_source_types();
SourceTypes linux_source_types();
// The types of the platform this program was built for.
SourceTypes native_source_types();

}  // namespace recorder::obs
