// Where an open file or folder really is.
#pragma once

#include <windows.h>

#include <filesystem>

#include "common/result.h"

namespace platform::win32 {

// The name the system holds for the open entry, every link on the way
// resolved, written as a user writes it ("C:\...", "\\server\share\...");
// the system's error text when it cannot tell.
common::Result<std::filesystem::path> final_path_of(HANDLE handle);

}  // namespace platform::win32
