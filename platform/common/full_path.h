// Whether a save folder the user typed is a full path.
#pragma once

#include <string_view>

namespace platform {

// The Windows rule: a drive letter, its colon and a separator (D:\Videos), or
// a network share (\\server\share, then the end or a separator). A bare name,
// a path from the current drive's root (\Videos) and a drive-relative path
// (D:Videos) are not full. "/" counts as a separator, as Windows reads it.
bool is_windows_full_path(std::string_view path);

}  // namespace platform
