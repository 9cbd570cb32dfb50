// How long a test waits from a recording's end to its saved file.
#pragma once

#include <chrono>

#include "recorder/output/recording_output.h"

namespace engine_test {

// On a loaded machine the encoder falls behind and the stop waits while it
// writes its backlog (up to the drain limit); a forced stop may follow. The
// bound covers both, so only a stop that never ends fails the test.
inline constexpr std::chrono::milliseconds kSaveAfterStopBound =
    recorder::output::kStopDrainLimit + 2 * recorder::output::kSignalTimeout + std::chrono::seconds(30);

}  // namespace engine_test
