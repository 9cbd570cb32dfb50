// The local calendar time of a moment, the one place that asks the C library
// (localtime_r on Linux, localtime_s on Windows, which has no tm_gmtoff).
#pragma once

#include <ctime>

namespace common {

struct LocalClock {
  std::tm parts{};             // as localtime gives it: tm_year from 1900, tm_mon from 0
  int utc_offset_seconds = 0;  // east of UTC positive
  bool valid = false;          // false when the C library cannot place the moment
};

LocalClock local_clock(std::time_t unix_seconds);

}  // namespace common
