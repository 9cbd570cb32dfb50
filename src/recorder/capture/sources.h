// Creating the capture and sound sources of the recording scene, and the
// settings update of a running capture source. The caller draws each name
// from the context's source counter before the call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "recorder/capture/types.h"

namespace recorder::capture {

// A settings change for one running source, applied with obs_source_update.
class SettingsUpdate {
 public:
  void add(obs::Setting setting) { entries_.push_back(std::move(setting)); }
  const obs::SettingList& entries() const { return entries_; }

 private:
  friend common::Status apply_settings_update(SettingsUpdate update);
  friend common::Result<SettingsUpdate> begin_settings_update(const SceneContext&, const SceneItemHandle&,
                                                              const std::string&);
  obs::SourceHandle source_;
  obs::DataHandle data_;
  obs::SettingList entries_;
};

// Checks that `type_id` is available (on the calling thread) and starts an
// empty update of the item's source.
common::Result<SettingsUpdate> begin_settings_update(const SceneContext& context, const SceneItemHandle& item,
                                                     const std::string& type_id);
common::Status apply_settings_update(SettingsUpdate update);

common::Result<SettingsUpdate> begin_window_capture_update(const SceneContext& context, const SceneItemHandle& item);
common::Status apply_window_capture_update(SettingsUpdate update);
common::Result<SettingsUpdate> begin_monitor_capture_update(const SceneContext& context, const SceneItemHandle& item);
common::Status apply_monitor_capture_update(SettingsUpdate update);

// Checks the type, creates the source with one string setting and adds it to
// the scene. Unknown type: "OBS 里没有 {} 这种源".
common::Result<SceneItemHandle> add_input_source(SceneContext& context, std::string_view type_id,
                                                 std::string_view name, const obs::Setting& setting);

// A window capture of `window` (its identity string), fitted, or parked when
// `prewarm` is set.
common::Result<SceneItemHandle> add_window_capture(SceneContext& context, std::string_view name,
                                                   std::string_view window, bool prewarm);
// A monitor capture of `monitor_id` (device id, else device name).
common::Result<SceneItemHandle> add_monitor_capture(SceneContext& context, std::string_view name,
                                                    std::string_view monitor_id, bool prewarm);

// The setting that points a monitor capture at `monitor_id`: the id itself,
// or on Linux its current index among the displays.
common::Result<obs::Setting> monitor_setting(const SceneContext& context, std::string_view monitor_id);

// The identity string window capture and the game's sound take for `window`;
// none when it cannot be built.
std::optional<std::string> window_identity(const SceneContext& context, WindowHandle window);

// The game's sound for the window with this identity string ("game-audio-N").
common::Result<SceneItemHandle> add_game_audio(SceneContext& context, std::string_view window_identity);
// Points the game's sound at another window; nothing to do where the sound
// does not follow a window.
common::Status update_game_audio(const SceneContext& context, const SceneItemHandle& audio,
                                 std::string_view window_identity);
// The microphone ("mic-N") with this device id.
common::Result<SceneItemHandle> add_microphone(SceneContext& context, std::string_view device_id);

// Texts of these operations.
std::string unavailable_source_error(std::string_view type_id);
std::string unknown_source_type_error(std::string_view type_id);

}  // namespace recorder::capture
