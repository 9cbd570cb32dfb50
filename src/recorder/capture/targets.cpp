/*
 * Moves the running capture to a new target and takes it down, keeping in CaptureState the target,
 * its kind, the video item and the game-sound item. retarget_capture dispatches on the target's
 * alternative. Window and game-monitor targets update the existing items in place when the state
 * already has the matching kind; otherwise they build a new video item under a fresh counter name
 * plus a game-sound item, and install_new_pair swaps these in only after both exist. Desktop
 * targets go to add_desktop_screen_source. Where monitors are counted by position, point_at reads
 * back the applied index and updates the source only when it differs.
 */
#include "recorder/capture/targets.h"

#include "recorder/capture/monitors.h"
#include "recorder/capture/placement.h"
#include "recorder/capture/relay.h"
#include "recorder/capture/sources.h"

namespace recorder::capture {
namespace {

// A new video item and its sound; the old state is replaced only when both exist.
common::Status install_new_pair(SceneContext& context, std::optional<CaptureState>& state, CaptureTarget target,
                                CaptureKind kind, common::Result<SceneItemHandle> video,
                                const std::string& identity) {
  // A failed video build returns before anything in the scene or state is touched.
  if (!video.ok()) return common::error(video.error());
  auto audio = add_game_audio(context, identity);
  if (!audio.ok()) {
    (void)remove_scene_item(context.scene, video.value());
    return common::error(audio.error());
  }
  // Old items are removed only once both new ones exist, so for a moment old and new items are in
  // the scene together.
  remove_capture_items(context, state);
  state = CaptureState{std::move(target), kind, std::move(video).value(), std::move(audio).value()};
  return {};
}

// The index the monitor capture was given, read back from libobs.
common::Result<std::int64_t> applied_index(const SceneContext& context, const SceneItemHandle& item) {
  const auto& runtime = context.runtime;
  // Reads the source's current settings in one runtime call. The adopted handle releases the
  // settings object when the lambda ends.
  return runtime->call([runtime, item, key = context.types.monitor_key]() -> common::Result<std::int64_t> {
    const obs::ObsApi& api = runtime->api();
    auto settings = obs::adopt_data(runtime, api.obs_source_get_settings(item.source()));
    if (!settings) return common::error(obs::null_pointer_error("no source settings"));
    return static_cast<std::int64_t>(api.obs_data_get_int(settings.get(), key.c_str()));
  });
}

common::Status point_at(SceneContext& context, const SceneItemHandle& item, const std::string& monitor_id) {
  auto setting = monitor_setting(context, monitor_id);
  if (!setting.ok()) return common::error(setting.error());
  // std::get below is sound because monitor_setting yields an int64 when monitor_by_index is set.
  // Example: applied 1 and current position 1 returns with no update or refit; applied 1 and
  // position now 0 updates to 0 and refits. A failed read-back counts as a mismatch.
  if (context.types.monitor_by_index) {
    auto applied = applied_index(context, item);
    if (applied.ok() && applied.value() == std::get<std::int64_t>(setting.value().value)) return {};
  }
  auto update = begin_monitor_capture_update(context, item);
  if (!update.ok()) return common::error(update.error());
  update.value().add(setting.value());
  auto applied = apply_monitor_capture_update(std::move(update).value());
  if (!applied.ok()) return applied;
  // The item is fitted again after every repoint.
  return fit_item_to_screen(item);
}

common::Status retarget_window(SceneContext& context, std::optional<CaptureState>& state, GameWindow target) {
  auto identity = window_identity(context, target.window);
  // Without an identity, neither path changes anything.
  if (!identity) return common::error(kUnreadableWindow);
  // In place, only the window setting, the fit and the game sound change; the items stay the same.
  if (state && state->kind == CaptureKind::WindowAndAudio) {
    auto update = begin_window_capture_update(context, state->video_item);
    if (!update.ok()) return common::error(update.error());
    update.value().add({context.types.window_key, *identity});
    auto applied = apply_window_capture_update(std::move(update).value());
    if (!applied.ok()) return applied;
    auto fitted = fit_item_to_screen(state->video_item);
    if (!fitted.ok()) return fitted;
    // A state without a sound item skips the sound step instead of failing.
    if (state->audio_item) {
      auto sound = update_game_audio(context, *state->audio_item, *identity);
      if (!sound.ok()) return sound;
    }
    // The target is recorded only after every step has succeeded. A failure midway leaves the
    // earlier steps applied and the old target in the state.
    state->target = target;
    return {};
  }
  const std::string name = obs::next_source_name(context, "game");
  // Not prewarmed, so the new item is fitted to the screen.
  auto video = add_window_capture(context, name, *identity, false);
  return install_new_pair(context, state, target, CaptureKind::WindowAndAudio, std::move(video), *identity);
}

common::Status retarget_monitor(SceneContext& context, std::optional<CaptureState>& state, GameMonitor target) {
  // The identity is used for the game sound; the monitor capture itself does not use it.
  auto identity = window_identity(context, target.window);
  if (!identity) return common::error(kUnreadableWindow);
  auto entry = find_game_monitor(context, target.monitor);
  if (!entry.ok()) return common::error(entry.error());
  const std::string monitor_id = monitor_id_of(entry.value());

  // The in-place path needs both a monitor kind and a game-monitor target.
  if (state && state->kind == CaptureKind::MonitorAndAudio && std::holds_alternative<GameMonitor>(state->target)) {
    auto& current = std::get<GameMonitor>(state->target);
    // A different monitor gets a new setting and a refit.
    if (target.monitor != current.monitor) {
      auto update = begin_monitor_capture_update(context, state->video_item);
      if (!update.ok()) return common::error(update.error());
      auto setting = monitor_setting(context, monitor_id);
      if (!setting.ok()) return common::error(setting.error());
      update.value().add(setting.value());
      auto applied = apply_monitor_capture_update(std::move(update).value());
      if (!applied.ok()) return applied;
      auto fitted = fit_item_to_screen(state->video_item);
      if (!fitted.ok()) return fitted;
      current.monitor = target.monitor;
    } else if (context.types.monitor_by_index) {
      auto followed = point_at(context, state->video_item, monitor_id);
      if (!followed.ok()) return followed;
    }
    // The sound is repointed only when the game window changed.
    if (target.window != current.window) {
      if (state->audio_item) {
        auto sound = update_game_audio(context, *state->audio_item, *identity);
        if (!sound.ok()) return sound;
      }
      current.window = target.window;
    }
    return {};
  }
  const std::string name = obs::next_source_name(context, "screen");
  auto video = add_monitor_capture(context, name, monitor_id, false);
  return install_new_pair(context, state, target, CaptureKind::MonitorAndAudio, std::move(video), *identity);
}

}  // namespace

common::Status retarget_capture(SceneContext& context, std::optional<CaptureState>& state, CaptureTarget target) {
  if (auto* window = std::get_if<GameWindow>(&target)) return retarget_window(context, state, *window);
  if (auto* monitor = std::get_if<GameMonitor>(&target)) return retarget_monitor(context, state, *monitor);
  // std::get is reached only when the target is neither a window nor a game monitor. Only the
  // desktop add's status is kept; its value is discarded.
  const auto& desktop = std::get<DesktopMonitor>(target);
  auto shown = add_desktop_screen_source(context, state, {desktop.device_name, desktop.device_id, desktop.handle});
  if (!shown.ok()) return common::error(shown.error());
  return {};
}

common::Status follow_monitor_index(SceneContext& context, const std::optional<CaptureState>& state) {
  // Returns success with nothing done when monitors are named, when there is no state, and for
  // window captures.
  if (!context.types.monitor_by_index || !state || state->kind == CaptureKind::WindowAndAudio) return {};
  // The entry starts as an error, so a target that is neither a game monitor nor a desktop monitor
  // fails with kGameMonitorMissing.
  common::Result<MonitorEntry> entry = common::error(kGameMonitorMissing);
  if (auto* monitor = std::get_if<GameMonitor>(&state->target)) {
    entry = find_game_monitor(context, monitor->monitor);
  } else if (auto* desktop = std::get_if<DesktopMonitor>(&state->target)) {
    entry = find_original_game_monitor(context, {desktop->device_name, desktop->device_id, desktop->handle});
  }
  if (!entry.ok()) return common::error(entry.error());
  return point_at(context, state->video_item, monitor_id_of(entry.value()));
}

void remove_capture_items(SceneContext& context, std::optional<CaptureState>& state) {
  if (!state) return;
  // The state is moved out and reset before removal, so it is empty even if a removal fails.
  // Removal statuses are discarded.
  CaptureState old = std::move(*state);
  state.reset();
  (void)remove_scene_item(context.scene, old.video_item);
  if (old.audio_item) (void)remove_scene_item(context.scene, *old.audio_item);
}

}  // namespace recorder::capture
