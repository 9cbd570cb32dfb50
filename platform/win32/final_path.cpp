#include "platform/win32/final_path.h"

#include <string>
#include <string_view>

#include "platform/win32/errors.h"

namespace platform::win32 {

common::Result<std::filesystem::path> final_path_of(HANDLE handle) {
  std::wstring name(MAX_PATH, L'\0');
  // There are two tries: the first with MAX_PATH, the second with the size the first call
  // reported. A path that grows between them ends as an insufficient-buffer error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return common::error(file_error_text(GetLastError()));
    if (length < name.size()) {
      name.resize(length);
      if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        // Keeps one backslash of the prefix, so \\?\UNC\server\share becomes \\server\share.
        name = L"\\" + name.substr(7);
      } else if (name.rfind(L"\\\\?\\", 0) == 0) {
        name = name.substr(4);
      }
      return std::filesystem::path(std::wstring_view(name));
    }
    // Too small: `length` is the size needed, the NUL included.
    name.assign(length, L'\0');
  }
  return common::error(file_error_text(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace platform::win32
