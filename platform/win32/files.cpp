// Free space, the recycle bin, the compositor flush and the full-path rule.
#include <windows.h>
#include <dwmapi.h>
#include <shellapi.h>

#include "platform/platform.h"
#include "platform/win32/errors.h"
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
