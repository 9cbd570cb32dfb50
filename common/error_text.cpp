/*
 * Turns a std::error_code into UTF-8 text. On Windows, codes of the system category are looked up
 * with FormatMessageW and converted from UTF-16, with "Unknown error N" when the system has no
 * message. Other categories, and every code on other platforms, use the category's own message().
 */
#include "common/error_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <fmt/format.h>

#include "common/utf16.h"

namespace common {

#ifdef _WIN32

std::string windows_system_message(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string message;
  if (length != 0 && buffer != nullptr) message.assign(reinterpret_cast<const char16_t*>(buffer), length);
  if (buffer != nullptr) LocalFree(buffer);
  // Trailing line breaks and spaces are stripped so the text sits inside one log line.
  while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' || message.back() == u' ')) {
    message.pop_back();
  }
  return utf16_to_utf8(message);
}

std::string error_message(const std::error_code& error) {
  if (error.category() != std::system_category()) return error.message();
  std::string message = windows_system_message(static_cast<unsigned long>(error.value()));
  if (message.empty()) return fmt::format("Unknown error {}", error.value());
  return message;
}

#else

std::string error_message(const std::error_code& error) { return error.message(); }

#endif

}  // namespace common
