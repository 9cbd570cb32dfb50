// Close-on-exec for our descriptors, and folder locks that a helper process
// can inherit.
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/path_text.h"
#include "common/log/log.h"
#include "platform/linux/lock_call.h"
#include "platform/linux/system_error.h"
#include "platform/platform.h"

namespace platform {

namespace {

std::atomic<LockCall> lock_call{&::flock};

int lock_file(int fd, int operation) { return lock_call.load()(fd, operation); }

void set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Walks /proc/self/fd where close_range cannot set the flag (kernels before 5.11).
void sweep_proc_fd() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    set_close_on_exec(static_cast<int>(fd));
  }
  ::closedir(dir);
}

}  // namespace

LockCall set_lock_call(LockCall call) { return lock_call.exchange(call != nullptr ? call : &::flock); }

void close_on_exec_all_descriptors() {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  sweep_proc_fd();
}

FolderLock::~FolderLock() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : native_(std::exchange(other.native_, kNone)), locked_(std::exchange(other.locked_, false)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0) ::close(static_cast<int>(native_));
    native_ = std::exchange(other.native_, kNone);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

common::Result<FolderLock> FolderLock::acquire(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return common::error(std::string(std::strerror(errno)));
  // flock belongs to the open file: a helper that inherited the descriptor
  // keeps the folder locked after we are gone, until it exits too.
  if (lock_file(fd, LOCK_EX | LOCK_NB) == 0) return FolderLock(fd, true);
  const int error = errno;
  if (error == EWOULDBLOCK) {
    ::close(fd);
    return common::error(std::string("已被另一个进程占用"));
  }
  // Not held by anyone, just not lockable here (a network home without a
  // lock service): recording without the lock beats not recording at all.
  // The descriptor stays: the helper inherits it, which is how a stuck one
  // is found, and it follows the folder through a rename.
  common::log_warn("ravlo::platform", fmt::format("工作文件夹无法加锁，不加锁录制 {}：{}",
                                                     common::path_to_utf8(folder), errno_text(error)));
  return FolderLock(fd, false);
}

bool FolderLock::held_elsewhere(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = lock_file(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

void FolderLock::let_next_child_inherit() const {
  if (native_ < 0) return;
  const int fd = static_cast<int>(native_);
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
}

FolderPlace FolderLock::place() const {
  FolderPlace place;
  if (native_ < 0) return place;
  const int fd = static_cast<int>(native_);
  struct stat held {};
  if (::fstat(fd, &held) != 0) return place;
  // A removed folder lives on for its open descriptors, with no link left.
  if (held.st_nlink == 0) {
    place.kind = FolderPlace::Kind::Deleted;
    return place;
  }
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return place;
  target.resize(static_cast<std::size_t>(length));
  // Trusted only when that name leads to the very folder held.
  struct stat named {};
  if (target.front() != '/' || ::stat(target.c_str(), &named) != 0) return place;
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return place;
  place.kind = FolderPlace::Kind::At;
  place.path = common::path_from_utf8(target);  // the bytes as they are
  return place;
}

}  // namespace platform
