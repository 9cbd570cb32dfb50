/*
 * Converts between UTF-8 and the UTF-16 text of the wide Windows calls by copying units between
 * std::u16string and std::wstring, which the static_assert below shows to be the same width. The
 * path form and the buffer reader build on to_wide and from_wide.
 */
#include "platform/win32/wide.h"

#include <filesystem>

#include "common/utf16.h"

namespace platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

std::wstring to_wide(std::string_view utf8) {
  const std::u16string units = common::utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::wstring to_windows_path(std::string_view utf8_path) {
  std::filesystem::path native(to_wide(utf8_path));
  native.make_preferred();
  return native.wstring();
}

std::string from_wide(std::wstring_view utf16) {
  return common::utf16_to_utf8(std::u16string(utf16.begin(), utf16.end()));
}

std::optional<std::string> from_wide_strict(std::wstring_view utf16) {
  const std::u16string units(utf16.begin(), utf16.end());
  if (!common::is_valid_utf16(units)) return std::nullopt;
  return common::utf16_to_utf8(units);
}

// The scan stops at capacity, so a buffer left without a NUL is never read past its end.
std::string from_wide_buffer(const wchar_t* buffer, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && buffer[length] != L'\0') ++length;
  return from_wide(std::wstring_view(buffer, length));
}

}  // namespace platform::win32
