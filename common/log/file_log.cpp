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

std::string format_log_line(const LocalTime& time, LogLevel level, std::string_view target, std::string_view message) {
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", time.year, time.month, time.day, time.hour,
                     time.minute, time.second, level_word(level), target, message);
}

RotatingLogFile::RotatingLogFile(LogFileSettings settings) : settings_(std::move(settings)) {}

fs::path RotatingLogFile::current_path() const { return settings_.folder / (settings_.base_name + ".log"); }

common::Status RotatingLogFile::start() {
  std::lock_guard lock(mutex_);
  if (auto opened = open_current(); !opened.ok()) return opened;
  if (size_bytes_ >= settings_.max_bytes) {
    if (auto rotated = rotate(); !rotated.ok()) return rotated;
  }
  return prune(settings_.old_files_kept);
}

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
    common::Status pruned = prune(keep);
    const fs::path old_name = free_old_name(settings_.clock());
    fs::rename(current, old_name, ec);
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
  set_log_sink([file](LogLevel level, std::string_view target, std::string_view message) {
    file->write(level, target, message);
  });
  return {};
}

}  // namespace common
