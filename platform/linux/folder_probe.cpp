#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/system_error.h"
#include "platform/platform.h"

namespace platform {

common::Status probe_folder_write(const std::filesystem::path& folder, std::string_view probe_name) {
  const std::filesystem::path probe = folder / common::path_from_utf8(probe_name);
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return common::error(errno_text(errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

}  // namespace platform
