/*
 * Writes crash reports from inside a crash, using only fixed-size data prepared beforehand and
 * plain system calls. set_crash_log copies the log path, target and prefix into static arrays and
 * caches the UTC offset, then sets a flag. write_crash_report always writes the report to stderr.
 * Once the flag is set, it also appends a log-formatted record to the file. CrashText collects
 * text into its own buffer and cuts off whatever does not fit.
 */
#include "framework/core/crash_report.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include "common/local_time.h"
#include "common/log/file_log.h"
#include "framework/run.h"

namespace framework {
namespace {

using PathChar = std::filesystem::path::value_type;

// Filled in before any crash, read by the handler: plain arrays, no owner.
struct CrashLog {
  // Kept in the native path character type, so the handler can open the file without converting.
  std::array<PathChar, 1024> file{};
  std::array<char, 64> target{};
  std::array<char, 64> prefix{};
  int utc_offset_seconds = 0;
};

CrashLog crash_log;
std::atomic<bool> crash_log_set{false};

// Copies at most N-1 characters so the array always ends in a terminator. For example, a
// 70-character target keeps its first 63.
template <typename Char, std::size_t N>
void copy_cut(std::array<Char, N>& to, std::basic_string_view<Char> from) {
  const std::size_t size = std::min(from.size(), N - 1);
  std::copy_n(from.data(), size, to.data());
  to[size] = Char{};
}

#ifdef _WIN32

void write_all(HANDLE handle, std::string_view text) noexcept {
  while (!text.empty()) {
    DWORD written = 0;
    // Stops on an error or a zero-byte write, so a handle that refuses data cannot loop forever.
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

void write_to_stderr(std::string_view text) noexcept {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) write_all(handle, text);
}

void append_to_file(const PathChar* file, std::string_view text) noexcept {
  // FILE_APPEND_DATA sends each write to the end of the file, and the share flags let other
  // handles keep it open.
  HANDLE handle = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  write_all(handle, text);
  CloseHandle(handle);
}

std::int64_t unix_seconds_now() noexcept {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // Example: 116444736000000000 ticks divided by 10^7 is 11644473600 seconds, which the
  // subtraction turns into 0, the Unix epoch.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // 100 ns ticks since 1601-01-01.
  return static_cast<std::int64_t>(ticks / 10'000'000ULL) - 11'644'473'600LL;
}

#else

void write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) {
      // A write interrupted by a signal is tried again, while any other error or zero result ends
      // the loop.
      if (written < 0 && errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void write_to_stderr(std::string_view text) noexcept { write_all(STDERR_FILENO, text); }

void append_to_file(const PathChar* file, std::string_view text) noexcept {
  // O_APPEND keeps each write at the end of the file, and mode 0600 applies only when the file is
  // created.
  const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_all(fd, text);
  ::close(fd);
}

std::int64_t unix_seconds_now() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

#endif

}  // namespace

void CrashText::add(std::string_view text) noexcept {
  // Text past the buffer's end is dropped, so a long report is cut rather than written past the
  // buffer.
  const std::size_t size = std::min(text.size(), buffer_.size() - size_);
  std::copy_n(text.data(), size, buffer_.data() + size_);
  size_ += size;
}

// Digits come out least significant first and are added back in reverse, so 407 is collected as 7,
// 0, 4. The do-loop makes zero give "0".
void CrashText::add_decimal(std::uint64_t value) noexcept {
  char digits[20] = {};
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) add(std::string_view(&digits[--count], 1));
}

// Pads with leading zeros up to min_digits, capped at 16. For example, 0xA with min_digits 4 gives
// 000A.
void CrashText::add_hex(std::uint64_t value, int min_digits) noexcept {
  char digits[16] = {};
  int count = 0;
  do {
    digits[count++] = "0123456789ABCDEF"[value % 16];
    value /= 16;
  } while (value != 0 || count < std::min(min_digits, 16));
  while (count > 0) add(std::string_view(&digits[--count], 1));
}

void set_crash_log(const std::filesystem::path& file, std::string_view target, std::string_view prefix) {
  // Cleared first so that a report written meanwhile skips the file while the fields are being
  // rewritten. It is set again at the end.
  crash_log_set.store(false);
  copy_cut(crash_log.file, std::basic_string_view<PathChar>(file.native()));
  copy_cut(crash_log.target, target);
  copy_cut(crash_log.prefix, prefix);
  // Asked now: the C library's local time may lock. A change of the offset
  // later (summer time) shows in crash records only after the next start.
  crash_log.utc_offset_seconds = common::local_clock(std::time(nullptr)).utc_offset_seconds;
  crash_log_set.store(true);
}

void write_crash_report(std::string_view report) noexcept {
  CrashText line;
  line.add(report);
  line.add("\n");
  // stderr needs no setup, so a report appears there even before set_crash_log has run.
  write_to_stderr(line.view());
  if (!crash_log_set.load()) return;
  CrashText record;
  std::array<char, 128> head{};
  // Local time is built from the cached offset rather than by asking the C library during the
  // crash.
  const auto time = common::local_time_at(unix_seconds_now(), crash_log.utc_offset_seconds);
  const std::size_t head_size = common::format_log_head(head, time, common::LogLevel::Error, crash_log.target.data());
  record.add(std::string_view(head.data(), head_size));
  record.add(crash_log.prefix.data());
  record.add(report);
  record.add("\n");
  append_to_file(crash_log.file.data(), record.view());
}

}  // namespace framework
