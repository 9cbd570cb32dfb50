/*
 * Moves a recording between captures, held as the optional CaptureState passed in. It pre-warms a
 * parked video capture for a next game's target and promotes it to the live capture with the
 * game's sound. It can also keep a desktop monitor capture for a game on that monitor, or replace
 * the capture with a video-only capture of a remembered monitor. promote_candidate removes the old
 * items only after the new video item is placed. add_desktop_screen_source removes them before
 * making the new one.
 */
#include "recorder/capture/relay.h"

#include "recorder/capture/monitors.h"
#include "recorder/capture/placement.h"
#include "recorder/capture/sources.h"
#include "recorder/capture/targets.h"

namespace recorder::capture {

bool same_desktop(const DesktopMonitor& target, const MonitorEntry& entry) {
  // The target's own fields form its identity, compared by same_screen, device id first.
  return same_screen({target.device_name, target.device_id, target.handle}, identity_of(entry));
}

common::Result<RelayCandidate> prewarm_candidate(SceneContext& context, const CaptureTarget& target) {
  if (auto* window = std::get_if<GameWindow>(&target)) {
    auto identity = window_identity(context, window->window);
    // A window whose identity cannot be read gets no candidate.
    if (!identity) return common::error(kUnreadableWindow);
    const std::string name = obs::next_source_name(context, "prewarm-win");
    auto item = add_window_capture(context, name, *identity, true);
    if (!item.ok()) return common::error(item.error());
    return RelayCandidate{RelayCandidate::Kind::WindowItem, std::move(item).value()};
  }
  if (auto* monitor = std::get_if<GameMonitor>(&target)) {
    // The display is looked up by its current handle, so a monitor no longer listed fails here.
    auto entry = find_game_monitor(context, monitor->monitor);
    if (!entry.ok()) return common::error(entry.error());
    const std::string name = obs::next_source_name(context, "prewarm-screen");
    auto item = add_monitor_capture(context, name, monitor_id_of(entry.value()), true);
    if (!item.ok()) return common::error(item.error());
    return RelayCandidate{RelayCandidate::Kind::MonitorItem, std::move(item).value()};
  }
  // A DesktopMonitor target has no game to pre-warm and is reported as an error.
  return common::error(kDesktopNeedsNoCandidate);
}

common::Status promote_candidate(SceneContext& context, std::optional<CaptureState>& state, RelayCandidate candidate,
                                 const CaptureTarget& target) {
  WindowHandle window = 0;
  if (auto* game_window = std::get_if<GameWindow>(&target)) {
    window = game_window->window;
  } else if (auto* game_monitor = std::get_if<GameMonitor>(&target)) {
    window = game_monitor->window;
  }
  // For a DesktopMonitor target the identity is forced empty, so promotion fails with
  // kUnreadableWindow after removing the candidate.
  auto identity = std::holds_alternative<DesktopMonitor>(target) ? std::nullopt : window_identity(context, window);
  if (!identity) {
    remove_candidate_items(context, std::move(candidate));
    return common::error(kUnreadableWindow);
  }
  auto audio = add_game_audio(context, *identity);
  if (!audio.ok()) {
    remove_candidate_items(context, std::move(candidate));
    return common::error(audio.error());
  }
  auto placed = fit_item_to_screen(candidate.video_item);
  // The fit runs first; a failed fit skips moving the item to the top.
  if (placed.ok()) placed = set_item_order(candidate.video_item, OBS_ORDER_MOVE_TOP);
  if (!placed.ok()) {
    (void)remove_scene_item(context.scene, audio.value());
    remove_candidate_items(context, std::move(candidate));
    return placed;
  }
  // The old capture goes only now, so every earlier failure leaves the recording on its old items.
  remove_capture_items(context, state);
  // The kind follows the candidate's item kind, not the target.
  const CaptureKind kind = candidate.kind == RelayCandidate::Kind::WindowItem ? CaptureKind::WindowAndAudio
                                                                               : CaptureKind::MonitorAndAudio;
  state = CaptureState{target, kind, std::move(candidate.video_item), std::move(audio).value()};
  return {};
}

// Only the video item is removed, and its status is ignored.
void remove_candidate_items(SceneContext& context, RelayCandidate candidate) {
  (void)remove_scene_item(context.scene, candidate.video_item);
}

common::Status reuse_desktop_source(SceneContext& context, std::optional<CaptureState>& state, CaptureTarget target,
                                    WindowHandle window) {
  // Only a DesktopOnly state is reused. Its video item stays, and only the sound and target
  // change.
  if (!state || state->kind != CaptureKind::DesktopOnly) return common::error(kNotReusableDesktop);
  auto identity = window_identity(context, window);
  if (!identity) return common::error(kUnreadableWindow);
  auto audio = add_game_audio(context, *identity);
  if (!audio.ok()) return common::error(audio.error());
  state->target = std::move(target);
  state->kind = CaptureKind::MonitorAndAudio;
  state->audio_item = std::move(audio).value();
  return {};
}

common::Result<MonitorIdentity> add_desktop_screen_source(SceneContext& context, std::optional<CaptureState>& state,
                                                          const MonitorIdentity& identity) {
  auto entry = find_original_game_monitor(context, identity);
  if (!entry.ok()) return common::error(entry.error());
  const MonitorIdentity found = identity_of(entry.value());
  if (state && state->kind == CaptureKind::DesktopOnly) {
    // The state already shows this display, so its capture is kept and only its monitor index is
    // followed.
    if (auto* desktop = std::get_if<DesktopMonitor>(&state->target); desktop && same_desktop(*desktop, entry.value())) {
      // Where monitors are counted by position, the position may have moved.
      auto followed = follow_monitor_index(context, state);
      if (!followed.ok()) return common::error(followed.error());
      // The found display's identity is returned, which may differ from the remembered one, for
      // example in its handle.
      return found;
    }
  }
  // The old capture items are removed before the new one is made. A failed add_monitor_capture
  // therefore returns with them already gone.
  remove_capture_items(context, state);
  const std::string name = obs::next_source_name(context, "screen");
  auto item = add_monitor_capture(context, name, monitor_id_of(entry.value()), false);
  if (!item.ok()) return common::error(item.error());
  // The new state's target is the display found now, not the remembered identity, and it has no
  // audio item.
  state = CaptureState{DesktopMonitor{found.device_name, found.device_id, found.handle}, CaptureKind::DesktopOnly,
                       std::move(item).value(), std::nullopt};
  return found;
}

}  // namespace recorder::capture
