// A crash's report, made and written without allocating or taking a lock:
// the crashed thread may hold the allocator's lock or the log's, and a
// handler that waits for one of them never ends the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace framework {

// Text in a fixed buffer; what does not fit is cut.
class CrashText {
 public:
  void add(std::string_view text) noexcept;
  void add_decimal(std::uint64_t value) noexcept;
  // Upper-case hexadecimal digits, at least `min_digits` of them, no prefix.
  void add_hex(std::uint64_t value, int min_digits) noexcept;
  std::string_view view() const noexcept { return {buffer_.data(), size_}; }

 private:
  std::array<char, 2048> buffer_{};
  std::size_t size_ = 0;
};

// The report on standard error, then as a record in the crash log when one
// is set (framework::set_crash_log). Safe inside a signal handler.
void write_crash_report(std::string_view report) noexcept;

}  // namespace framework
