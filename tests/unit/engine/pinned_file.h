// A file that cannot be deleted while the pin is held, to show what a
// failed deletion does.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

namespace recorder::engine::testing {

namespace fs = std::filesystem;

#ifdef _WIN32
// Windows deletes no file that someone holds open without delete sharing,
// and the C library opens files so.
class PinnedFile {
 public:
  explicit PinnedFile(const fs::path& file) : held_(file, std::ios::binary) {}
  bool pinned() const { return held_.is_open(); }

 private:
  std::ifstream held_;
};
#else
// Makes a file that even root cannot delete; false when this system refuses.
inline bool make_undeletable(const fs::path& file, bool undeletable) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = undeletable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// A read-only folder stops an ordinary user; root needs the immutable flag.
class PinnedFile {
 public:
  explicit PinnedFile(const fs::path& file) : file_(file) {
    fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    pinned_ = ::geteuid() != 0 || make_undeletable(file, true);
  }
  ~PinnedFile() {
    if (::geteuid() == 0 && pinned_) make_undeletable(file_, false);
    fs::permissions(file_.parent_path(), fs::perms::owner_all);
  }
  PinnedFile(const PinnedFile&) = delete;
  PinnedFile& operator=(const PinnedFile&) = delete;
  bool pinned() const { return pinned_; }

 private:
  fs::path file_;
  bool pinned_ = false;
};
#endif

}  // namespace recorder::engine::testing
