#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/errors.h"

namespace platform {

common::Status probe_folder_write(const std::filesystem::path& folder, std::string_view probe_name) {
  const std::filesystem::path probe = folder / common::path_from_utf8(probe_name);
  // Not inheritable: no child started meanwhile keeps the probe open.
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return common::error(win32::file_error_text(GetLastError()));
  CloseHandle(file);
  DeleteFileW(probe.c_str());
  return {};
}

}  // namespace platform
