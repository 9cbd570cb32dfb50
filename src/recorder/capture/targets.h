// Switching a running capture to a new target, and taking it down.
#pragma once

#include <optional>

#include "common/result.h"
#include "recorder/capture/types.h"

namespace recorder::capture {

// Updates the capture in place when it already shows that kind of target,
// else builds new sources; a failed build leaves the old state untouched.
common::Status retarget_capture(SceneContext& context, std::optional<CaptureState>& state, CaptureTarget target);

// Empties the state and takes its items out of the scene. Never fails.
void remove_capture_items(SceneContext& context, std::optional<CaptureState>& state);

}  // namespace recorder::capture
