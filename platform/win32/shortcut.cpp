/*
 * Writes and removes shell shortcut files. write_shortcut creates a ShellLink COM object, sets its
 * target and arguments, and saves it through its IPersistFile interface. remove_shortcut deletes
 * the file and treats an absent file or folder as already done.
 */
#include "platform/win32/shortcut.h"

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "common/path_text.h"
#include "platform/win32/com_ref.h"
#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace fs = std::filesystem;

namespace platform::win32 {

common::Status write_shortcut(const fs::path& shortcut, const fs::path& program, std::string_view arguments) {
  if (program.empty()) return common::error(file_error_text(ERROR_FILE_NOT_FOUND));
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ComRef<IShellLinkW> link;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&link.ptr));
  // A success that leaves the pointer null becomes E_POINTER, so the calls below never go through
  // null.
  if (SUCCEEDED(result) && link.ptr == nullptr) result = E_POINTER;
  if (FAILED(result)) return common::error(windows_error_text(result));
  result = link.ptr->SetPath(to_windows_path(common::path_to_utf8(program)).c_str());
  // SetArguments runs only after SetPath succeeded, so the first failing step decides the reported
  // error.
  if (SUCCEEDED(result)) result = link.ptr->SetArguments(to_wide(arguments).c_str());
  if (FAILED(result)) return common::error(windows_error_text(result));
  ComRef<IPersistFile> file;
  result = link.ptr->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.ptr));
  if (SUCCEEDED(result) && file.ptr == nullptr) result = E_POINTER;
  // Save runs only when the interface was obtained and is non-null. TRUE makes the saved file the
  // object's current file.
  if (SUCCEEDED(result)) result = file.ptr->Save(to_windows_path(common::path_to_utf8(shortcut)).c_str(), TRUE);
  if (FAILED(result)) return common::error(windows_error_text(result));
  return {};
}

common::Status remove_shortcut(const fs::path& shortcut) {
  if (DeleteFileW(to_wide(common::path_to_utf8(shortcut)).c_str())) return {};
  const DWORD code = GetLastError();
  // A missing file or missing folder both count as removed, so a second call also succeeds.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return common::error(file_error_text(code));
}

}  // namespace platform::win32
