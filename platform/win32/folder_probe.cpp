#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/errors.h"

namespace platform {

namespace {

HANDLE create_probe(const std::filesystem::path& probe) {
  // Only a file we create ourselves: an existing file is never overwritten and
  // a reparse point is never followed to write somewhere else. Not
  // inheritable: no child started meanwhile keeps the probe open.
  return CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Removes a name left by an earlier probe that died before its delete (an
// empty file), or a link someone planted (windows_entry_is_link): the entry
// itself, never what it names. A reparse point that holds data (a cloud
// placeholder, a deduplicated file) is someone's file. False when something
// else is there or it cannot be removed.
bool remove_stale_probe(const std::filesystem::path& probe) {
  WIN32_FIND_DATAW data{};
  HANDLE search = FindFirstFileW(probe.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The reparse tag of the entry itself.
  if (windows_entry_is_link(data.dwFileAttributes, static_cast<std::uint32_t>(data.dwReserved0))) {
    return folder ? RemoveDirectoryW(probe.c_str()) != 0 : DeleteFileW(probe.c_str()) != 0;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  const bool empty = data.nFileSizeHigh == 0 && data.nFileSizeLow == 0;
  return !folder && empty && DeleteFileW(probe.c_str()) != 0;
}

}  // namespace

common::Status probe_folder_write(const std::filesystem::path& folder, std::string_view probe_name) {
  const std::filesystem::path probe = folder / common::path_from_utf8(probe_name);
  HANDLE file = create_probe(probe);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    if (!taken || !remove_stale_probe(probe)) return common::error(win32::file_error_text(error));
    file = create_probe(probe);
    if (file == INVALID_HANDLE_VALUE) return common::error(win32::file_error_text(GetLastError()));
  }
  CloseHandle(file);
  DeleteFileW(probe.c_str());
  return {};
}

}  // namespace platform
