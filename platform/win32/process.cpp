// Shared libraries, the running program and its token's privileges.
#include <windows.h>
#include <shellapi.h>

#include <fmt/format.h>

#include "platform/platform.h"
#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace platform {

common::Result<void*> open_library(const std::filesystem::path& file) {
  // A full path also searches its own folder for the libraries it needs
  // (libobs's beside the program), never the working folder.
  // That search needs backslashes: with "/" Windows finds no folder in it.
  const std::wstring native = win32::to_windows_path(common::path_to_utf8(file));
  const DWORD flags =
      file.is_absolute() ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS : 0;
  HMODULE module = LoadLibraryExW(native.c_str(), nullptr, flags);
  if (module == nullptr) return common::error(win32::last_error_text());
  return static_cast<void*>(module);
}

void* library_symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

std::optional<std::string> environment_text(const std::string& name) {
  const std::wstring wide_name = win32::to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return std::nullopt;
    // Too small: the length asked for counts the closing NUL.
    if (length >= value.size()) {
      value.resize(length);
      continue;
    }
    value.resize(length);
    return win32::from_wide(value);
  }
}

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return common::path_from_utf8(win32::from_wide(buffer));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(win32::from_wide(wide[i]));
  LocalFree(wide);
  return args;
}

common::Status enable_process_privilege(std::string_view name) {
  LUID id{};
  if (!LookupPrivilegeValueW(nullptr, win32::to_wide(name).c_str(), &id)) {
    return common::error(win32::last_error_text());
  }
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return common::error(win32::last_error_text());
  }
  TOKEN_PRIVILEGES wanted{};
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Luid = id;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // The call succeeds also when the token lacks the privilege; only the
  // thread's last error tells.
  const BOOL adjusted = AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr);
  const DWORD code = GetLastError();
  CloseHandle(token);
  if (!adjusted || code != ERROR_SUCCESS) return common::error(win32::windows_error_text(HRESULT_FROM_WIN32(code)));
  return {};
}

}  // namespace platform
