/*
 * Creates the capture and sound sources of the recording scene and changes the settings of running
 * ones, doing each libobs step on sources inside runtime->call. A capture source is built in three
 * steps: an output-flags check on the calling thread, then create_in_scene (source, then scene
 * item, then keep), then place_capture, which parks or fits the item and applies any
 * after_placement settings. Sound sources go through add_input_source, which first sorts the
 * registered types into kinds. A settings change is a begin/add/apply sequence on SettingsUpdate:
 * begin checks the type and makes an empty data object, the caller adds entries, and apply writes
 * them and updates the source.
 */
#include "recorder/capture/sources.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "recorder/capture/monitors.h"
#include "recorder/capture/placement.h"
#include "recorder/obs/signals.h"

namespace recorder::capture {
namespace {

// The libobs type list a source type id was found in; Other means none of the three.
enum class TypeKind { Input, Filter, Transition, Other };

// Other leaves the switch and takes the closing default word, so every kind gets a word.
std::string_view kind_word(TypeKind kind) {
  switch (kind) {
    case TypeKind::Input:
      return "input";
    case TypeKind::Filter:
      return "filter";
    case TypeKind::Transition:
      return "transition";
    case TypeKind::Other:
      break;
  }
  return "source";
}

// The message names the kind that was found; in this file only add_input_source calls it, and only
// for Filter.
std::string kind_mismatch_error(std::string_view type_id, TypeKind found) {
  return fmt::format("OBS source type '{}' is a {}, but only source/input/transition is allowed here.", type_id,
                     kind_word(found));
}

// Walks an enumerate function from index 0 until it returns false. A null entry is skipped rather
// than ending the walk, and ids are compared by content, not by pointer.
bool listed(bool (*enumerate)(size_t, const char**), std::string_view id) {
  const char* other = nullptr;
  for (size_t i = 0; enumerate(i, &other); ++i) {
    if (other != nullptr && id == other) return true;
  }
  return false;
}

// Every registered source type with its kind, in libobs's order (worker only).
std::vector<std::pair<std::string, TypeKind>> list_source_types(const obs::ObsApi& api) {
  std::vector<std::pair<std::string, TypeKind>> types;
  const char* id = nullptr;
  // Each id is tested against the input list first, then filter, then transition, so a type in
  // several lists takes the first match. Each test walks its list again from index 0.
  for (size_t i = 0; api.obs_enum_source_types(i, &id); ++i) {
    // A null id is skipped, but the index still advances past it.
    if (id == nullptr) continue;
    TypeKind kind = TypeKind::Other;
    if (listed(api.obs_enum_input_types, id)) {
      kind = TypeKind::Input;
    } else if (listed(api.obs_enum_filter_types, id)) {
      kind = TypeKind::Filter;
    } else if (listed(api.obs_enum_transition_types, id)) {
      kind = TypeKind::Transition;
    }
    types.emplace_back(id, kind);
  }
  return types;
}

// Picks one typed setter per value at compile time from the variant alternative. Keys and string
// values pass through obs_text before they are written.
void write_settings(const obs::ObsApi& api, obs_data_t* data, const obs::SettingList& settings) {
  for (const auto& setting : settings) {
    const std::string key = obs::obs_text(setting.key);
    std::visit(
        [&](const auto& value) {
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, std::string>) {
            api.obs_data_set_string(data, key.c_str(), obs::obs_text(value).c_str());
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            api.obs_data_set_int(data, key.c_str(), value);
          } else if constexpr (std::is_same_v<V, bool>) {
            api.obs_data_set_bool(data, key.c_str(), value);
          } else {
            // Every alternative other than string, int64 and bool reaches this branch.
            api.obs_data_set_double(data, key.c_str(), value);
          }
        },
        setting.value);
  }
}

// Creates a source of `type_id` with `settings` and adds it to the scene.
common::Result<SceneItemHandle> create_in_scene(SceneContext& context, const std::string& type_id,
                                                std::string_view name, const obs::SettingList& settings) {
  const auto& runtime = context.runtime;
  // Strings and settings are captured by value, so the lambda holds its own inputs whichever
  // thread runtime->call runs it on.
  auto source = runtime->call([runtime, type_id, settings,
                               source_name = obs::obs_text(name)]() -> common::Result<obs::SourceHandle> {
    const obs::ObsApi& api = runtime->api();
    auto data = obs::adopt_data(runtime, api.obs_data_create());
    auto hotkeys = obs::adopt_data(runtime, api.obs_data_create());
    // Both data objects are adopted handles, so an early return releases whichever one was made.
    if (!data || !hotkeys) return common::error(obs::null_pointer_error("Failed to create a settings object"));
    write_settings(api, data.get(), settings);
    auto created = obs::adopt_source(
        runtime, api.obs_source_create(type_id.c_str(), source_name.c_str(), data.get(), hotkeys.get()));
    if (!created) return common::error(obs::null_pointer_error(""));
    return created;
  });
  // Creation and adding are two separate calls. If the scene belongs to another runtime, the
  // created source is never added to it.
  if (!source.ok()) return common::error(source.error());
  if (context.scene.runtime() != runtime) return common::error(obs::runtime_mismatch_error());
  auto item = runtime->call([runtime, scene = context.scene.get(),
                             created = source.value()]() -> common::Result<SceneItemHandle> {
    const obs::ObsApi& api = runtime->api();
    obs_sceneitem_t* added = api.obs_scene_add(scene, created.get());
    if (added == nullptr) return common::error(obs::null_pointer_error(""));
    // The handle takes a reference of its own to the item, and it also keeps the source handle
    // `created`.
    api.obs_sceneitem_addref(added);
    return SceneItemHandle(runtime, added, created);
  });
  if (!item.ok()) return common::error(item.error());
  // Only a fully built item is registered with the scene through keep.
  context.scene.keep(item.value());
  return item;
}

// Placement and the capture method switch, after the scene add. Any failure
// takes the item out of the scene again.
common::Result<SceneItemHandle> place_capture(SceneContext& context, SceneItemHandle item, bool prewarm,
                                              const std::string& type_id) {
  // A prewarmed item is parked, and any other item is fitted to the screen.
  auto placed = prewarm ? park_item(context, item) : fit_item_to_screen(item);
  // after_placement settings take the same begin/apply path as any other update, so the type's
  // availability is checked once more. An update that cannot begin counts as a placement failure.
  if (placed.ok() && !context.types.after_placement.empty()) {
    auto update = begin_settings_update(context, item, type_id);
    if (update.ok()) {
      for (const auto& setting : context.types.after_placement) update.value().add(setting);
      placed = apply_settings_update(std::move(update).value());
    } else {
      placed = common::error(update.error());
    }
  }
  if (!placed.ok()) {
    (void)remove_scene_item(context.scene, item);
    return common::error(placed.error());
  }
  return item;
}

}  // namespace

std::string unavailable_source_error(std::string_view type_id) {
  return fmt::format("Source {} is not available. See logs or similar to check why.", type_id);
}

std::string unknown_source_type_error(std::string_view type_id) {
  return fmt::format("OBS 里没有 {} 这种源", type_id);
}

common::Result<SettingsUpdate> begin_settings_update(const SceneContext& context, const SceneItemHandle& item,
                                                     const std::string& type_id) {
  const auto& runtime = context.runtime;
  const obs::ObsApi& api = runtime->api();
  // The availability test runs on the calling thread.
  if (api.obs_get_source_output_flags(type_id.c_str()) == 0) {
    return common::error(unavailable_source_error(type_id));
  }
  if (!item) return common::error(obs::null_pointer_error("no scene item"));
  auto data = runtime->call([runtime] { return obs::adopt_data(runtime, runtime->api().obs_data_create()); });
  // runtime->call can fail on its own, and the handle it returns can still be null, so both are
  // checked.
  if (!data.ok()) return common::error(data.error());
  if (!data.value()) return common::error(obs::null_pointer_error("Failed to create a settings object"));
  SettingsUpdate update;
  // The update keeps the item's source handle and a fresh data object. Its entries start empty and
  // are filled through add before apply.
  update.source_ = item.source_handle();
  update.data_ = std::move(data).value();
  return update;
}

common::Status apply_settings_update(SettingsUpdate update) {
  const auto& runtime = update.source_.runtime();
  // The runtime comes from the source handle, so an update with no source fails here before any
  // call.
  if (!runtime) return common::error(obs::null_pointer_error("no source"));
  // Handles and entries are captured by value. Writing the entries and obs_source_update happen in
  // one call, so the source gets all entries in a single update.
  return runtime->call([api = runtime->api_ptr(), source = update.source_, data = update.data_,
                        entries = update.entries_] {
    write_settings(*api, data.get(), entries);
    api->obs_source_update(source.get(), data.get());
  });
}

// These wrappers only fix the type id to the context's window or monitor capture type.
common::Result<SettingsUpdate> begin_window_capture_update(const SceneContext& context, const SceneItemHandle& item) {
  return begin_settings_update(context, item, context.types.window_capture);
}
common::Status apply_window_capture_update(SettingsUpdate update) { return apply_settings_update(std::move(update)); }
common::Result<SettingsUpdate> begin_monitor_capture_update(const SceneContext& context,
                                                            const SceneItemHandle& item) {
  return begin_settings_update(context, item, context.types.monitor_capture);
}
common::Status apply_monitor_capture_update(SettingsUpdate update) { return apply_settings_update(std::move(update)); }

common::Result<SceneItemHandle> add_input_source(SceneContext& context, std::string_view type_id,
                                                 std::string_view name, const obs::Setting& setting) {
  const auto& runtime = context.runtime;
  // The id passes through obs_text before it is compared with registered ids, while the
  // unknown-type error shows type_id as it was given.
  const std::string id = obs::obs_text(type_id);
  // The full type list is rebuilt on each call.
  auto types = runtime->call([api = runtime->api_ptr()] { return list_source_types(*api); });
  if (!types.ok()) return common::error(types.error());
  const std::pair<std::string, TypeKind>* found = nullptr;
  for (const auto& type : types.value()) {
    if (type.first == id) {
      found = &type;
      break;
    }
  }
  if (found == nullptr) return common::error(unknown_source_type_error(type_id));
  // Only filters are refused. Inputs, transitions and types in no list all go on to creation.
  if (found->second == TypeKind::Filter) return common::error(kind_mismatch_error(id, found->second));
  return create_in_scene(context, id, name, {setting});
}

common::Result<SceneItemHandle> add_window_capture(SceneContext& context, std::string_view name,
                                                   std::string_view window, bool prewarm) {
  const obs::SourceTypes& types = context.types;
  const obs::ObsApi& api = context.runtime->api();
  // This check comes before anything is created, so an unavailable type leaves the scene
  // untouched.
  if (api.obs_get_source_output_flags(types.window_capture.c_str()) == 0) {
    return common::error(unavailable_source_error(types.window_capture));
  }
  // The window setting comes first, and the type's extra settings follow in their stored order.
  obs::SettingList settings = {{types.window_key, std::string(window)}};
  settings.insert(settings.end(), types.window_extra.begin(), types.window_extra.end());
  auto item = create_in_scene(context, types.window_capture, name, settings);
  // A failed create has no item to remove, so its error is returned as it is.
  if (!item.ok()) return item;
  if (types.window_hook_signals) {
    // The signal handler is read inside runtime->call. If that call fails, neither signal is
    // connected.
    auto handler = context.runtime->call([api = context.runtime->api_ptr(), source = item.value().source_handle()] {
      return api->obs_source_get_signal_handler(source.get());
    });
    // Both signals get an empty callback. Each connection that succeeds is attached to the item,
    // and a failed one is skipped without failing the add.
    for (const char* signal : {"hooked", "unhooked"}) {
      if (!handler.ok()) break;
      auto connection = obs::SignalConnection::connect(context.runtime, handler.value(), signal, [](calldata_t*) {});
      if (connection.ok()) item.value().attach(std::move(connection).value());
    }
  }
  // Placement can still fail, and it then takes the item out of the scene again.
  return place_capture(context, std::move(item).value(), prewarm, types.window_capture);
}

common::Result<SceneItemHandle> add_monitor_capture(SceneContext& context, std::string_view name,
                                                    std::string_view monitor_id, bool prewarm) {
  const obs::SourceTypes& types = context.types;
  const obs::ObsApi& api = context.runtime->api();
  if (api.obs_get_source_output_flags(types.monitor_capture.c_str()) == 0) {
    return common::error(unavailable_source_error(types.monitor_capture));
  }
  // The monitor setting is resolved before creation, so a monitor that is not found leaves nothing
  // in the scene.
  auto setting = monitor_setting(context, monitor_id);
  if (!setting.ok()) return common::error(setting.error());
  auto item = create_in_scene(context, types.monitor_capture, name, {setting.value()});
  if (!item.ok()) return item;
  return place_capture(context, std::move(item).value(), prewarm, types.monitor_capture);
}

common::Result<obs::Setting> monitor_setting(const SceneContext& context, std::string_view monitor_id) {
  const obs::SourceTypes& types = context.types;
  // Where monitors are named, the id itself becomes a string setting.
  if (!types.monitor_by_index) return obs::Setting{types.monitor_key, std::string(monitor_id)};
  // Indexes shift when a monitor goes away: look the monitor up now.
  auto monitors = list_monitors(context);
  if (!monitors.ok()) return common::error(monitors.error());
  // Example: with monitors [A, B, C] and monitor_id matching C, the setting is the integer 2. If A
  // goes away, C becomes 1, so the position is looked up again on every call.
  for (std::size_t i = 0; i < monitors.value().size(); ++i) {
    if (monitor_id_of(monitors.value()[i]) == monitor_id) {
      return obs::Setting{types.monitor_key, static_cast<std::int64_t>(i)};
    }
  }
  return common::error(kGameMonitorMissing);
}

std::optional<std::string> window_identity(const SceneContext& context, WindowHandle window) {
  // Without a window_id function in the desktop context, no identity is built.
  if (!context.desktop.window_id) return std::nullopt;
  return context.desktop.window_id(window);
}

common::Result<SceneItemHandle> add_game_audio(SceneContext& context, std::string_view window_identity) {
  const obs::SourceTypes& types = context.types;
  // The name is drawn from the source counter before the type is checked, so a failed add still
  // uses up a number.
  const std::string name = obs::next_source_name(context, "game-audio");
  // When the sound does not follow a window, window_identity is ignored and the type's fixed value
  // is used.
  const std::string value =
      types.game_audio_follows_window ? std::string(window_identity) : types.game_audio_fixed_value;
  return add_input_source(context, types.game_audio, name, {types.game_audio_key, value});
}

common::Status update_game_audio(const SceneContext& context, const SceneItemHandle& audio,
                                 std::string_view window_identity) {
  const obs::SourceTypes& types = context.types;
  // Success with no work here lets callers call this whatever the sound type.
  if (!types.game_audio_follows_window) return {};
  if (!audio) return common::error(obs::null_pointer_error("no game audio item"));
  const auto& runtime = context.runtime;
  // A fresh one-key data object is built and applied to the audio item's source in one runtime
  // call. The item handle is captured by value.
  return runtime->call([runtime, audio, key = types.game_audio_key,
                        value = std::string(window_identity)]() -> common::Status {
    const obs::ObsApi& api = runtime->api();
    auto data = obs::adopt_data(runtime, api.obs_data_create());
    if (!data) return common::error(obs::null_pointer_error("Failed to create a settings object"));
    write_settings(api, data.get(), {{key, value}});
    api.obs_source_update(audio.source(), data.get());
    return {};
  });
}

common::Result<SceneItemHandle> add_microphone(SceneContext& context, std::string_view device_id) {
  const obs::SourceTypes& types = context.types;
  // Like the game sound, this takes its "mic" name from the counter before add_input_source checks
  // the type.
  const std::string name = obs::next_source_name(context, "mic");
  return add_input_source(context, types.microphone, name, {types.microphone_key, std::string(device_id)});
}

}  // namespace recorder::capture
