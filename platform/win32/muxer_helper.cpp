// The muxer helper on Windows is obs-ffmpeg-mux.exe, started by libobs and
// holding the work folder's lock file through the handle it inherits. Ending
// it there is not built: a helper that hangs is reported, its file stays in
// the work folder with the marker, and the folder stays locked while it lives.
#include <string>

#include "platform/platform.h"

namespace platform {

namespace {
constexpr const char* kNotSupported = "ending the muxer helper is not supported on Windows";
}

common::Result<int> end_own_muxer_helper(const std::filesystem::path&, std::chrono::milliseconds) {
  return common::error(std::string(kNotSupported));
}

common::Result<bool> free_orphaned_work_folder(const std::filesystem::path&, const OrphanWatch&) {
  return common::error(std::string(kNotSupported));
}

}  // namespace platform
