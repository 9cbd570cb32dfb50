// Known folders through SHGetKnownFolderPath.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/platform.h"
#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// Maps each KnownFolder to its shell ID. RoamingAppData, and any value outside the listed cases,
// falls through to FOLDERID_RoamingAppData.
const KNOWNFOLDERID& folder_id(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Home:
      return FOLDERID_Profile;
    case KnownFolder::LocalAppData:
      return FOLDERID_LocalAppData;
    case KnownFolder::Videos:
      return FOLDERID_Videos;
    case KnownFolder::Desktop:
      return FOLDERID_Desktop;
    case KnownFolder::RoamingAppData:
      break;
  }
  return FOLDERID_RoamingAppData;
}

}  // namespace

common::Result<std::filesystem::path> known_folder(KnownFolder folder) {
  wchar_t* text = nullptr;
  // The shell hands back text from the COM allocator, so each way out frees it with CoTaskMemFree,
  // the failure path included.
  const HRESULT result = SHGetKnownFolderPath(folder_id(folder), 0, nullptr, &text);
  if (FAILED(result) || text == nullptr) {
    if (text != nullptr) CoTaskMemFree(text);
    // A success that returns no text is reported as E_POINTER.
    return common::error(win32::windows_error_text(FAILED(result) ? result : E_POINTER));
  }
  const std::string utf8 = win32::from_wide(text);
  CoTaskMemFree(text);
  return common::path_from_utf8(utf8);
}

}  // namespace platform
