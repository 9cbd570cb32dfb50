/*
 * Turns Windows error codes into text and into std::error_code. windows_error_text takes the
 * description a failing COM call recorded on the thread, else the system message, and always
 * appends the code in hex. file_error_text uses the system message with the decimal code.
 * file_error puts codes in one shared category that maps common file errors to std::errc
 * conditions.
 */
#include "platform/win32/errors.h"

#include <oleauto.h>

#include <fmt/format.h>

#include "common/error_text.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

// The description a failing COM call left for this thread, if any.
std::string recorded_description() {
  IErrorInfo* info = nullptr;
  // S_FALSE means nothing was recorded; GetErrorInfo also hands over and clears the thread's
  // record, so a second call finds nothing.
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return {};
  BSTR description = nullptr;
  std::string text;
  if (SUCCEEDED(info->GetDescription(&description)) && description != nullptr) {
    // The length comes from SysStringLen rather than from a scan for NUL.
    text = from_wide(std::wstring_view(description, SysStringLen(description)));
    SysFreeString(description);
  }
  info->Release();
  return text;
}

class FileErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  std::string message(int code) const override { return common::windows_system_message(static_cast<DWORD>(code)); }
  // Codes not listed stay in this category, so they compare equal only to the same Windows code.
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<DWORD>(code)) {
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
      case ERROR_WRITE_PROTECT:
        return std::errc::permission_denied;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return std::errc::device_or_resource_busy;
      case ERROR_NOT_SAME_DEVICE:
        return std::errc::cross_device_link;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
      case ERROR_DIRECTORY:
        return std::errc::not_a_directory;
      default:
        return std::error_condition(code, *this);
    }
  }
};

}  // namespace

std::error_code file_error(DWORD code) {
  // One static instance, because error_category objects compare by address and every code from
  // here must share it.
  static const FileErrorCategory category;
  return std::error_code(static_cast<int>(code), category);
}

std::error_code last_file_error() { return file_error(GetLastError()); }

std::string windows_error_text(HRESULT code) {
  // The signed HRESULT is cast to unsigned so it prints as eight hex digits, e.g. E_OUTOFMEMORY as
  // 0x8007000E.
  const std::string hex = fmt::format("0x{:08X}", static_cast<unsigned long>(code));
  std::string message = recorded_description();
  if (message.empty()) {
    // Win32 codes wrapped as HRESULTs are looked up by their own number.
    const DWORD lookup = HRESULT_FACILITY(code) == FACILITY_WIN32 ? HRESULT_CODE(code) : static_cast<DWORD>(code);
    // For example, ERROR_ACCESS_DENIED wrapped as 0x80070005 has FACILITY_WIN32 and is looked up
    // as 5.
    message = common::windows_system_message(lookup);
  }
  if (message.empty()) return hex;
  return fmt::format("{} ({})", message, hex);
}

std::string last_error_text() { return windows_error_text(HRESULT_FROM_WIN32(GetLastError())); }

std::string file_error_text(DWORD code) {
  const std::string message = common::windows_system_message(code);
  // With no system message, the text is the bare code, e.g. "(1234)".
  if (message.empty()) return fmt::format("({})", code);
  return fmt::format("{} ({})", message, code);
}

}  // namespace platform::win32
