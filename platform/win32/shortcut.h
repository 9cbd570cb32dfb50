// Shell shortcuts (.lnk) through IShellLinkW.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace platform::win32 {

// Writes (or overwrites) a shortcut that starts `program` with `arguments`;
// no working folder, description or icon. The folder must exist.
common::Status write_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& program,
                              std::string_view arguments);

// Removes the shortcut; one that is already gone counts as removed.
common::Status remove_shortcut(const std::filesystem::path& shortcut);

}  // namespace platform::win32
