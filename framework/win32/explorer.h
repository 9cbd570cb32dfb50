// Showing folders and files in Explorer: `explorer <folder>` and
// `explorer "/select,<file>"`, started and not waited for. Explorer is the one
// in the Windows folder, named by its full path: a bare name would be looked
// for in the program's folder and the working folder first.
#pragma once

#include <string>

#include "common/result.h"

namespace framework::win32 {

// The Windows folder's explorer.exe, by its full path.
common::Result<std::wstring> explorer_program();

// The command line after "explorer " for a folder, or an error for a path
// Windows cannot have (a quote or a NUL would change the arguments).
common::Result<std::wstring> explorer_folder_arguments(const std::string& folder);
// The same for showing a file selected in its folder.
common::Result<std::wstring> explorer_select_arguments(const std::string& file);

// Starts explorer with these arguments, inheriting the standard handles; the
// process and thread handles are closed at once.
common::Status start_explorer(const common::Result<std::wstring>& arguments);

}  // namespace framework::win32
