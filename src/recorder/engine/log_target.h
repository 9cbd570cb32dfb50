// The target every log line of the recording engine is filed under.
#pragma once

namespace recorder::engine {

inline constexpr const char* kTarget = "ravlo::recorder";

}  // namespace recorder::engine
