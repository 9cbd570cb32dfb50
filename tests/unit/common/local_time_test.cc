/*
 * Checks local_clock against an independent conversion. Its tm fields, read as a UTC date and time
 * through days_from_civil, minus utc_offset_seconds, must give back the original time_t. The
 * offset must also lie within the range that real zones use.
 */
#include "common/local_time.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // January and February count as months of the previous year, so each shifted year starts in
  // March and the leap day falls at its end.
  year -= month <= 2;
  // Floor division into 400-year eras of 146097 days, which also works for negative years.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  // This is the day of the shifted year; for January, (153*10+2)/5 = 306.
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01: era 4, year_of_era 369,
  // day_of_year 306, day_of_era 135080, and 4*146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// The local fields, read as UTC and moved back by the offset, are the moment.
TEST(LocalClock, FieldsAndOffsetGiveBackTheMoment) {
  for (const std::time_t moment : {std::time_t{0}, std::time_t{1765720800}, std::time_t{1751328000}}) {
    const common::LocalClock clock = common::local_clock(moment);
    const std::tm& t = clock.parts;
    const std::int64_t as_utc = days_from_civil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1),
                                                static_cast<unsigned>(t.tm_mday)) * 86400 +
                                t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    EXPECT_EQ(as_utc - clock.utc_offset_seconds, static_cast<std::int64_t>(moment)) << moment;
    // Offsets run from UTC-12 to UTC+14.
    EXPECT_LE(clock.utc_offset_seconds, 14 * 3600);
    EXPECT_GE(clock.utc_offset_seconds, -12 * 3600);
  }
}

}  // namespace
