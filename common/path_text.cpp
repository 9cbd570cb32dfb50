/*
 * Converts between UTF-8 text and std::filesystem::path without relying on the ANSI code page. On
 * Windows the native form is wchar_t, so text passes through the UTF-16 helpers. Elsewhere, the
 * exact form only checks the native bytes.
 */
#include "common/path_text.h"

#include "common/utf16.h"
#include "common/utf8.h"

namespace common {

#ifdef _WIN32

// The unit-for-unit copies between std::wstring and std::u16string below depend on both using
// 16-bit code units.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::filesystem::path path_from_utf8(std::string_view utf8) {
  const std::u16string wide = utf8_to_utf16(utf8);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  return utf16_to_utf8(std::u16string(native.begin(), native.end()));
}

std::optional<std::string> path_to_utf8_exact(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  const std::u16string units(native.begin(), native.end());
  // An unpaired surrogate would turn into U+FFFD in the text, and that text would name a different
  // file, so nothing is returned.
  if (!is_valid_utf16(units)) return std::nullopt;
  return utf16_to_utf8(units);
}

#else

std::filesystem::path path_from_utf8(std::string_view utf8) {
  // A char8_t source is read as UTF-8 whatever the locale, unlike a plain std::string.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::optional<std::string> path_to_utf8_exact(const std::filesystem::path& path) {
  if (!utf8::is_valid(path.native())) return std::nullopt;
  return path.native();
}

#endif

}  // namespace common
