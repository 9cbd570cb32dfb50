#include "platform/win32/errors.h"

#include <oleauto.h>

#include <fmt/format.h>

#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

// The system's message for the code without its line break; empty when the
// system has none.
std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  if (length != 0 && buffer != nullptr) message.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  return from_wide(message);
}

// The description a failing COM call left for this thread, if any.
std::string recorded_description() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return {};
  BSTR description = nullptr;
  std::string text;
  if (SUCCEEDED(info->GetDescription(&description)) && description != nullptr) {
    text = from_wide(std::wstring_view(description, SysStringLen(description)));
    SysFreeString(description);
  }
  info->Release();
  return text;
}

}  // namespace

std::string windows_error_text(HRESULT code) {
  const std::string hex = fmt::format("0x{:08X}", static_cast<unsigned long>(code));
  std::string message = recorded_description();
  if (message.empty()) {
    // Win32 codes wrapped as HRESULTs are looked up by their own number.
    const DWORD lookup = HRESULT_FACILITY(code) == FACILITY_WIN32 ? HRESULT_CODE(code) : static_cast<DWORD>(code);
    message = system_message(lookup);
  }
  if (message.empty()) return hex;
  return fmt::format("{} ({})", message, hex);
}

std::string last_error_text() { return windows_error_text(HRESULT_FROM_WIN32(GetLastError())); }

std::string file_error_text(DWORD code) {
  const std::string message = system_message(code);
  if (message.empty()) return fmt::format("({})", code);
  return fmt::format("{} ({})", message, code);
}

}  // namespace platform::win32
