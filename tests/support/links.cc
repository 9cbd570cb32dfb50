/*
 * Makes symbolic links for tests and checks whether the system sees one. On Linux this is
 * create_symlink and lstat. Under Wine it asks kernel32 for the Unix names of both paths and runs
 * the Unix ln through the Z: drive. It then polls system_sees_link until Windows reports the link
 * as a reparse point. Failures come back as text, success as none.
 */
#include "support/links.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <chrono>
#include <system_error>

#include "common/error_text.h"
#include "common/path_text.h"
#include "support/wait.h"
#ifdef _WIN32
#include "common/utf16.h"
#endif

namespace test_support {

#ifdef _WIN32

namespace {

// Copies the UTF-16 code units one by one into wchar_t, which is 16 bits on Windows, so surrogate
// pairs pass through unchanged.
std::wstring wide(const std::string& utf8) {
  const std::u16string text = common::utf8_to_utf16(utf8);
  return std::wstring(text.begin(), text.end());
}

// Each forward slash becomes a backslash: this is the name handed to Wine's name conversion and to
// GetFileAttributesW.
std::wstring windows_name(const std::filesystem::path& path) {
  std::wstring name = wide(common::path_to_utf8(path));
  for (auto& unit : name) {
    if (unit == L'/') unit = L'\\';
  }
  return name;
}

// The Unix name Wine gives a Windows path (the last part need not exist).
std::optional<std::string> unix_name(const std::filesystem::path& path) {
  using UnixName = char* (*)(const wchar_t*);
  // Looked up at run time. Real Windows exports no such name, so convert is null there and
  // make_symlink reports that it is not under Wine.
  const auto convert = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return std::nullopt;
  char* name = convert(windows_name(path).c_str());
  if (name == nullptr) return std::nullopt;
  std::string text = name;
  // The text is copied out before the buffer is given back to the process heap.
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

}  // namespace

std::optional<std::string> make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  const auto unix_target = unix_name(target);
  const auto unix_link = unix_name(link);
  if (!unix_target || !unix_link) return "no Unix names: not under Wine";
  // Both Unix names are double-quoted, so ln gets them as single arguments even when they contain
  // spaces.
  std::wstring command = L"Z:\\bin\\ln -s \"" + wide(*unix_target) + L"\" \"" + wide(*unix_link) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  // command.data() is passed on a non-const wstring because CreateProcessW may write into its
  // command-line buffer.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
    return "ln could not be started: error " + std::to_string(GetLastError());
  }
  // Waits at most 60 s for the Windows side of ln. The result is not checked: the poll below
  // decides success.
  WaitForSingleObject(child.hProcess, 60000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  // Wine does not wait for the Unix child: the link shows up when ln is done.
  if (!wait_until(std::chrono::seconds(60), [&] { return system_sees_link(link); })) {
    return "ln made no link at " + common::path_to_utf8(link);
  }
  return std::nullopt;
}

bool system_sees_link(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(windows_name(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

#else

// Reports the filesystem error's message, for example when `link` already exists.
std::optional<std::string> make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  if (error) return common::error_message(error);
  return std::nullopt;
}

// lstat does not follow the link, so a link whose target is missing still counts.
bool system_sees_link(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

#endif

}  // namespace test_support
