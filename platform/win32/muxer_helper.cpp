// The muxer helper on Windows is obs-ffmpeg-mux.exe, started by libobs and
// holding the work folder's lock file through the handle it inherits. Ending
// it there is not built: a helper that hangs is reported, its file stays in
// the work folder with the marker, and the folder stays locked while it lives.
#include <string>

#include "platform/platform.h"

namespace platform {

namespace {
constexpr const char* kNotSupported = "Windows 上不支持结束混流进程";
}

common::Result<int> end_own_muxer_helper(const FolderLock&, std::chrono::milliseconds) {
  return common::error(std::string(kNotSupported));
}

MuxerHelperLook look_at_own_muxer_helper(const FolderLock&, bool) { return {}; }

// A locked folder at start is a live recording's or an orphaned helper's;
// either way it is left for a later start, as a live one is.
common::Result<bool> free_orphaned_work_folder(const std::filesystem::path&, const OrphanWatch&) { return false; }

}  // namespace platform
