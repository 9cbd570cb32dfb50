// The desktop source of a continued recording and the pre-warmed relay
// candidates of the next game.
#pragma once

#include <optional>

#include "common/result.h"
#include "recorder/capture/types.h"

namespace recorder::capture {

// A video capture of the target's game, parked off the canvas.
common::Result<RelayCandidate> prewarm_candidate(SceneContext& context, const CaptureTarget& target);
// Makes the candidate the live capture of `target` (the candidate game's),
// adding the game's sound. The candidate is consumed in every outcome.
common::Status promote_candidate(SceneContext& context, std::optional<CaptureState>& state, RelayCandidate candidate,
                                 const CaptureTarget& target);
// Takes the candidate's item out of the scene. Never fails.
void remove_candidate_items(SceneContext& context, RelayCandidate candidate);
// Keeps the desktop's monitor capture for a game on that monitor and adds its sound.
common::Status reuse_desktop_source(SceneContext& context, std::optional<CaptureState>& state, CaptureTarget target,
                                    WindowHandle window);
// A video-only capture of the remembered monitor; gives the identity of the
// display now captured. The old capture is removed before the new one is made.
common::Result<MonitorIdentity> add_desktop_screen_source(SceneContext& context, std::optional<CaptureState>& state,
                                                          const MonitorIdentity& identity);

// Whether the desktop target shows the display `entry`.
bool same_desktop(const DesktopMonitor& target, const MonitorEntry& entry);

}  // namespace recorder::capture
