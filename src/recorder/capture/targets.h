// Switching a running capture to a new target, and taking it down.
#pragma once

#include <optional>

#include "common/result.h"
#include "recorder/capture/types.h"

namespace recorder::capture {

// Updates the capture in place when it already shows that kind of target,
// else builds new sources; a failed build leaves the old state untouched.
common::Status retarget_capture(SceneContext& context, std::optional<CaptureState>& state, CaptureTarget target);

// Where monitor capture counts monitors by position (xshm_input on Linux),
// positions shift when a monitor goes away: points the state's monitor
// capture at its monitor's current position again. Nothing to do for other
// captures or where monitors are named.
common::Status follow_monitor_index(SceneContext& context, const std::optional<CaptureState>& state);

// Empties the state and takes its items out of the scene. Never fails.
void remove_capture_items(SceneContext& context, std::optional<CaptureState>& state);

}  // namespace recorder::capture
