// How long a test waits from a recording's end to its saved file.
#pragma once

#include <chrono>

#include "recorder/output/recording_output.h"

namespace engine_test {

// The regular stop and then a forced stop may each wait their whole window
// on a loaded machine, and ending a stuck helper takes more; the bound covers
// them all, so only a stop that never ends fails the test.
inline constexpr std::chrono::milliseconds kSaveAfterStopBound =
    4 * recorder::output::kSignalTimeout + std::chrono::seconds(60);

}  // namespace engine_test
