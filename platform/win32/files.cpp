// Free space, what an entry is and where its links lead, the recycle bin, the compositor flush and the full-path rule.
#include <windows.h>
#include <dwmapi.h>
#include <shellapi.h>

#include "platform/platform.h"
#include "platform/win32/errors.h"
#include "platform/win32/final_path.h"
#include "platform/win32/wide.h"

namespace platform {

common::Result<std::uint64_t> read_disk_free_bytes(const std::filesystem::path& path) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(win32::to_windows_path(common::path_to_utf8(path)).c_str(), &available, nullptr, nullptr)) {
    return common::error(win32::file_error_text(GetLastError()));
  }
  return available.QuadPart;
}

std::uint64_t disk_free_bytes(const std::filesystem::path& path) {
  auto reading = read_disk_free_bytes(path);
  return reading.ok() ? reading.value() : 0;
}

namespace {

// The reparse tag of the entry itself (FindFirstFileW does not follow it);
// none when it cannot be read.
std::optional<std::uint32_t> reparse_tag_of(const std::wstring& name) {
  WIN32_FIND_DATAW data{};
  HANDLE search = FindFirstFileW(name.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  FindClose(search);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return std::nullopt;
  return static_cast<std::uint32_t>(data.dwReserved0);
}

}  // namespace

std::filesystem::file_status entry_status(const std::filesystem::path& path, std::error_code& error) {
  namespace fs = std::filesystem;
  error.clear();
  // mingw's symlink_status follows every link: the attributes are read by
  // name instead, which Windows answers for the entry itself.
  const std::wstring name = win32::to_windows_path(common::path_to_utf8(path));
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Nothing there (no such drive either) is told apart from an entry that
    // cannot be read now (a drive not ready, a share gone); both say why.
    const DWORD code = GetLastError();
    error = win32::file_error(code);
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_DRIVE) {
      return fs::file_status(fs::file_type::not_found);
    }
    return fs::file_status(fs::file_type::none);
  }
  const bool reparse_point = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return fs::file_status(windows_entry_type(attributes, reparse_point ? reparse_tag_of(name) : std::nullopt));
}

common::Result<std::filesystem::path> file_behind_links(const std::filesystem::path& path) {
  std::error_code error;
  if (entry_status(path, error).type() != std::filesystem::file_type::symlink) return path;
  // Opened through the link, the system follows every link on the way, and
  // the final name of what it opened is the file the links lead to. A link
  // that leads nowhere (or to a folder) cannot be opened so: refused.
  const std::wstring name = win32::to_windows_path(common::path_to_utf8(path));
  HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return common::error(win32::file_error_text(GetLastError()));
  auto target = win32::final_path_of(file);
  CloseHandle(file);
  return target;
}

bool move_to_recycle_bin(const std::filesystem::path& path) {
  // The shell takes a list of names, each ended by a NUL, the list by one more,
  // and refuses a name with "/" in it.
  std::wstring names = win32::to_windows_path(common::path_to_utf8(path));
  names.push_back(L'\0');
  SHFILEOPSTRUCTW operation{};
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = names.c_str();
  operation.pTo = nullptr;
  // Silent, no confirmation, no error box; ALLOWUNDO is what recycles.
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI;
  static_assert((FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI) == 0x454);
  return SHFileOperationW(&operation) == 0;
}

void dwm_flush() { (void)DwmFlush(); }

bool is_full_path(std::string_view text) { return is_windows_full_path(text); }

std::string_view full_path_hint() { return "请填写完整路径，比如 D:\\Videos\\Ravlo"; }

std::optional<std::string> open_folder_failure_text(const std::string&) { return std::nullopt; }

}  // namespace platform
