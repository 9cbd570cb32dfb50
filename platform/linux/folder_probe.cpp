#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/system_error.h"
#include "platform/platform.h"

namespace platform {

namespace {

// A name left by an earlier probe that died before its unlink (an empty file),
// or a link someone planted: the entry itself may go, never what it names.
bool is_stale_probe(const std::filesystem::path& probe) {
  struct stat info {};
  if (::lstat(probe.c_str(), &info) != 0) return false;
  return S_ISLNK(info.st_mode) || (S_ISREG(info.st_mode) && info.st_size == 0);
}

}  // namespace

common::Status probe_folder_write(const std::filesystem::path& folder, std::string_view probe_name) {
  const std::filesystem::path probe = folder / common::path_from_utf8(probe_name);
  // Only a file we create ourselves: an existing file is never truncated and
  // a link is never followed to write somewhere else.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(probe.c_str(), kFlags, 0644);
  if (fd < 0 && errno == EEXIST && is_stale_probe(probe) && ::unlink(probe.c_str()) == 0) {
    fd = ::open(probe.c_str(), kFlags, 0644);
  }
  if (fd < 0) return common::error(errno_text(errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

}  // namespace platform
