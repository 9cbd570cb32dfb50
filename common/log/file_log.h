// The log file: one "<base>.log" in the log folder, rotated by size into
// "<base>_<date>_<time>.log" with at most a few old files kept. Installed once
// at start as the process-wide sink of common/log/log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/log/log.h"

namespace common {

// A local wall-clock time, to the second.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

using LogClock = std::function<LocalTime()>;

LocalTime local_time_now();

// The wall-clock time `utc_offset_seconds` east of UTC at `unix_seconds`, by
// arithmetic alone: a crash handler may not ask the C library.
LocalTime local_time_at(std::int64_t unix_seconds, int utc_offset_seconds) noexcept;

struct LogFileSettings {
  std::filesystem::path folder;
  std::string base_name;  // "Ravlo" gives "Ravlo.log"
  uint64_t max_bytes = 2'000'000;
  size_t old_files_kept = 3;
  LogClock clock = local_time_now;  // line stamps and old-file names
};

// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message\n"
std::string format_log_line(const LocalTime& time, LogLevel level, std::string_view target, std::string_view message);
// The line's head, "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] ", into `buffer`
// without allocating (a crash handler writes it); its length, cut to the
// buffer's size.
std::size_t format_log_head(std::span<char> buffer, const LocalTime& time, LogLevel level,
                            std::string_view target) noexcept;

// The file a log of `base_name` in `folder` writes: "<folder>/<base_name>.log".
std::filesystem::path log_file_path(const std::filesystem::path& folder, const std::string& base_name);

// The rotating log file. write() may be called from any thread: each record is
// sized, rotated and written under one lock, so records never mix or split.
class RotatingLogFile {
 public:
  explicit RotatingLogFile(LogFileSettings settings);

  // Opens the file, rotates it when it is already full and prunes the old
  // files. Fails when any of that fails.
  common::Status start();

  // Failures are not reported to the caller; the next record tries again.
  void write(LogLevel level, std::string_view target, std::string_view message);

  std::filesystem::path current_path() const;

 private:
  common::Status open_current();
  common::Status rotate();
  common::Status prune(size_t keep);
  std::filesystem::path free_old_name(const LocalTime& time) const;

  const LogFileSettings settings_;
  std::mutex mutex_;
  std::ofstream file_;
  uint64_t size_bytes_ = 0;
};

// Creates the folder, starts "<base_name>.log" in it and makes it the
// process-wide log sink. The entry point calls this once, before anything logs.
common::Status install_file_log(const std::filesystem::path& folder, const std::string& base_name);

}  // namespace common
