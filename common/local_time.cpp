#include "common/local_time.h"

namespace common {

LocalClock local_clock(std::time_t unix_seconds) {
  LocalClock clock;
#ifdef _WIN32
  clock.valid = localtime_s(&clock.parts, &unix_seconds) == 0;
  // The local fields read as UTC, minus the moment, is the offset.
  std::tm as_utc = clock.parts;
  clock.utc_offset_seconds = static_cast<int>(_mkgmtime(&as_utc) - unix_seconds);
#else
  clock.valid = localtime_r(&unix_seconds, &clock.parts) != nullptr;
  clock.utc_offset_seconds = static_cast<int>(clock.parts.tm_gmtoff);
#endif
  return clock;
}

}  // namespace common
