// Whether a capture delivers frames yet, and muting a sound source.
#pragma once

#include <optional>

#include "common/result.h"
#include "recorder/capture/types.h"

namespace recorder::capture {

// True when the state's video item shows and has a size; every failure reads as false.
bool probe_frame(const std::optional<CaptureState>& state);
bool probe_window_frame(const SceneItemHandle& item);
bool probe_monitor_frame(const SceneItemHandle& item);

// Fails, changing nothing, for a source without audio.
common::Status set_source_muted(const SceneItemHandle& item, bool muted);

}  // namespace recorder::capture
