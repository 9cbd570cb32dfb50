/*
 * Writes log records to one file and rotates it by size. write() holds the mutex while it reopens
 * the file when needed, rotates when the record would pass max_bytes, appends, flushes and adds
 * the bytes to size_bytes_. Rotation prunes old files to leave room, renames the current file to a
 * free stamped name and opens a fresh one. prune() orders old files by the key after "<base>_" and
 * deletes the oldest. install_file_log starts such a file and makes it the process-wide sink.
 */
#include "common/log/file_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/error_text.h"
#include "common/local_time.h"
#include "common/path_text.h"

namespace common {
namespace {

namespace fs = std::filesystem;

std::string_view level_word(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
  }
  return "INFO";
}

common::Error fs_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return common::error(fmt::format("{} {}: {}", what, common::path_to_utf8(path), common::error_message(ec)));
}

// The part of an old file's name between "<base>_" and ".log" / ".log.bak";
// none when the name is not an old log file.
std::optional<std::string> old_file_key(const std::string& name, const std::string& base_name) {
  const std::string prefix = base_name + "_";
  if (!name.starts_with(prefix)) return std::nullopt;
  for (std::string_view ending : {".log", ".log.bak"}) {
    // The size check keeps prefix and ending apart: with base "Ravlo", "Ravlo_X_1.log" gives key
    // "X_1", a ".log.bak" name fails the first ending and matches the second, and "Ravlo.log"
    // lacks the prefix.
    if (name.size() >= prefix.size() + ending.size() && name.ends_with(ending)) {
      return name.substr(prefix.size(), name.size() - prefix.size() - ending.size());
    }
  }
  return std::nullopt;
}

}  // namespace

LocalTime local_time_now() {
  const std::tm parts = common::local_clock(std::time(nullptr)).parts;
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

LocalTime local_time_at(std::int64_t unix_seconds, int utc_offset_seconds) noexcept {
  const std::int64_t local_seconds = unix_seconds + utc_offset_seconds;
  // Integer division truncates toward zero, so before the epoch the remainder is negative and
  // moves into the previous day: -1 gives days -1 and second_of_day 86399, that is 23:59:59.
  std::int64_t days = local_seconds / 86400;
  std::int64_t second_of_day = local_seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  // Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const std::int64_t day_of_era = shifted - era * 146097;
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months count from March (index 0) to February (index 11). For day count 0, day_of_era is
  // 135080, year_of_era 369, day_of_year 306 and month_index 10, giving month 1 and day 1.
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const int month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  // January and February close a March-based year, so they count in the next one: 369 + 1600 + 1 =
  // 1970.
  const int year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
  return LocalTime{year,
                   month,
                   day,
                   static_cast<int>(second_of_day / 3600),
                   static_cast<int>(second_of_day / 60 % 60),
                   static_cast<int>(second_of_day % 60)};
}

// put() drops characters once the buffer is full, so a short buffer gets a cut head and the result
// never passes buffer.size().
std::size_t format_log_head(std::span<char> buffer, const LocalTime& time, LogLevel level,
                            std::string_view target) noexcept {
  std::size_t size = 0;
  auto put = [&](std::string_view text) {
    for (char c : text) {
      if (size < buffer.size()) buffer[size++] = c;
    }
  };
  auto put_number = [&](int value, int digits) {
    char text[8] = {};
    // Negative values print as zeros, and a value wider than `digits` keeps only its low digits,
    // so year 12345 prints "2345".
    unsigned rest = value < 0 ? 0U : static_cast<unsigned>(value);
    for (int i = digits - 1; i >= 0; --i) {
      text[i] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    put(std::string_view(text, static_cast<std::size_t>(digits)));
  };
  put("[");
  put_number(time.year, 4);
  put("-");
  put_number(time.month, 2);
  put("-");
  put_number(time.day, 2);
  put("][");
  put_number(time.hour, 2);
  put(":");
  put_number(time.minute, 2);
  put(":");
  put_number(time.second, 2);
  put("][");
  put(level_word(level));
  put("][");
  put(target);
  put("] ");
  return size;
}

std::string format_log_line(const LocalTime& time, LogLevel level, std::string_view target, std::string_view message) {
  // 32 bytes fit the fixed head at its longest, with "ERROR" (1+10+2+8+2+5+2+2), so the head is
  // never cut; the resize trims to the real length.
  std::string line(32 + target.size(), '\0');
  line.resize(format_log_head(line, time, level, target));
  line += message;
  line += '\n';
  return line;
}

fs::path log_file_path(const fs::path& folder, const std::string& base_name) { return folder / (base_name + ".log"); }

RotatingLogFile::RotatingLogFile(LogFileSettings settings) : settings_(std::move(settings)) {}

fs::path RotatingLogFile::current_path() const { return log_file_path(settings_.folder, settings_.base_name); }

// Runs under the lock; a failing open or rotation returns early, otherwise the prune's result is
// returned.
common::Status RotatingLogFile::start() {
  std::lock_guard lock(mutex_);
  if (auto opened = open_current(); !opened.ok()) return opened;
  if (size_bytes_ >= settings_.max_bytes) {
    if (auto rotated = rotate(); !rotated.ok()) return rotated;
  }
  return prune(settings_.old_files_kept);
}

// The clock is read under the lock, so stamps follow the order records reach the file. With
// max_bytes 2,000,000 and 1,999,990 bytes counted, a 20-byte line rotates first; an empty file
// takes any line.
void RotatingLogFile::write(LogLevel level, std::string_view target, std::string_view message) {
  std::lock_guard lock(mutex_);
  const std::string line = format_log_line(settings_.clock(), level, target, message);
  if (!file_.is_open()) {
    if (!open_current().ok()) return;
  }
  // A record longer than the limit still goes whole into an empty file.
  if (size_bytes_ > 0 && size_bytes_ + line.size() > settings_.max_bytes) {
    // A failed rotation leaves the old file open; logging goes on there.
    (void)rotate();
    // A failed rotation whose own reopen failed leaves the file closed; one more open is tried
    // before the record is dropped.
    if (!file_.is_open() && !open_current().ok()) return;
  }
  file_.write(line.data(), static_cast<std::streamsize>(line.size()));
  file_.flush();
  if (!file_) {
    std::fprintf(stderr, "cannot write the log file %s\n", common::path_to_utf8(current_path()).c_str());
    // Reopened by the next record.
    file_.close();
    file_.clear();
    return;
  }
  size_bytes_ += line.size();
}

// Closes and clears first so a stream that failed earlier can open again; append mode keeps an
// existing file's records, and its size on disk seeds size_bytes_.
common::Status RotatingLogFile::open_current() {
  const fs::path path = current_path();
  file_.close();
  file_.clear();
  errno = 0;
  file_.open(path, std::ios::binary | std::ios::app);
  if (!file_.is_open()) {
    std::error_code ec(errno != 0 ? errno : EIO, std::generic_category());
    file_.clear();
    return fs_error("cannot open the log file", path, ec);
  }
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    file_.close();
    return fs_error("cannot read the size of", path, ec);
  }
  size_bytes_ = size;
  return {};
}

common::Status RotatingLogFile::rotate() {
  file_.close();
  file_.clear();
  const fs::path current = current_path();
  std::error_code ec;
  if (fs::exists(current, ec)) {
    // Room for the file about to be renamed.
    const size_t keep = settings_.old_files_kept > 0 ? settings_.old_files_kept - 1 : 0;
    // One place is left for the file about to be renamed: with old_files_kept 3, two stay and the
    // rename makes three. With 0, the renamed file remains until the next prune.
    common::Status pruned = prune(keep);
    const fs::path old_name = free_old_name(settings_.clock());
    fs::rename(current, old_name, ec);
    // A failed rename reopens the current file so logging goes on in it; a prune failure is
    // reported only after a successful rename.
    if (ec) {
      common::Status reopened = open_current();
      (void)reopened;
      return fs_error("cannot rename the log file to", old_name, ec);
    }
    if (!pruned.ok()) {
      (void)open_current();
      return pruned;
    }
  }
  return open_current();
}

common::Status RotatingLogFile::prune(size_t keep) {
  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> old_files;
  for (fs::directory_iterator it(settings_.folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = common::path_to_utf8(it->path().filename());
    if (auto key = old_file_key(name, settings_.base_name)) old_files.emplace_back(std::move(*key), it->path());
  }
  if (ec) return fs_error("cannot list the log folder", settings_.folder, ec);
  if (old_files.size() <= keep) return {};
  // Keys start with the rotation time, so byte order is oldest first.
  std::sort(old_files.begin(), old_files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  common::Status result;
  // Deletes the oldest size-keep files: five with keep 2 remove indices 0 to 2. A failed delete
  // does not stop the rest; only the first failure is returned.
  for (size_t i = 0; i + keep < old_files.size(); ++i) {
    fs::remove(old_files[i].second, ec);
    if (ec && result.ok()) result = fs_error("cannot delete the old log file", old_files[i].second, ec);
  }
  return result;
}

fs::path RotatingLogFile::free_old_name(const LocalTime& time) const {
  const std::string stamp = fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", time.year, time.month, time.day,
                                        time.hour, time.minute, time.second);
  fs::path candidate = settings_.folder / fmt::format("{}_{}.log", settings_.base_name, stamp);
  std::error_code ec;
  // Two rotations in the same second give "<base>_<stamp>.log" and then "<base>_<stamp>_1.log"; an
  // error from exists() ends the search.
  for (int counter = 1; fs::exists(candidate, ec); ++counter) {
    candidate = settings_.folder / fmt::format("{}_{}_{}.log", settings_.base_name, stamp, counter);
  }
  return candidate;
}

common::Status install_file_log(const fs::path& folder, const std::string& base_name) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fs_error("cannot create the log folder", folder, ec);
  LogFileSettings settings;
  settings.folder = folder;
  settings.base_name = base_name;
  auto file = std::make_shared<RotatingLogFile>(std::move(settings));
  if (auto started = file->start(); !started.ok()) return started;
  // The lambda holds the shared pointer, so the file lives as long as this sink stays installed.
  set_log_sink([file](LogLevel level, std::string_view target, std::string_view message) {
    file->write(level, target, message);
  });
  return {};
}

}  // namespace common
