// File moves, exclusive writes and whole-file reads on Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "platform/files.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int code) { return std::error_code(code, std::generic_category()); }
std::error_code last_errno() { return errno_code(errno); }

// Why a path that is not a regular file cannot be the file asked for.
std::string not_regular_text(mode_t mode) {
  const char* kind = "特殊文件";
  if (S_ISLNK(mode)) {
    kind = "链接";
  } else if (S_ISDIR(mode)) {
    kind = "目录";
  } else if (S_ISFIFO(mode)) {
    kind = "命名管道";
  } else if (S_ISCHR(mode) || S_ISBLK(mode)) {
    kind = "设备";
  } else if (S_ISSOCK(mode)) {
    kind = "套接字";
  }
  return fmt::format("不是普通文件（{}）", kind);
}

std::error_code write_all(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_errno();
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);  // best effort: the rename is already done
    ::close(fd);
  }
}

}  // namespace

std::error_code move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int rename_error = errno;
  if (rename_error != EINVAL && rename_error != ENOSYS && rename_error != ENOTSUP) return errno_code(rename_error);
  // File systems without the flag: a hard link fails when the name is taken.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) != 0) {
      const int unlink_error = errno;
      ::unlink(to.c_str());
      return errno_code(unlink_error);
    }
    return {};
  }
  const int link_error = errno;
  if (link_error != EPERM && link_error != ENOTSUP && link_error != ENOSYS) return errno_code(link_error);
  // Neither (FAT and the like): test the name right before the rename.
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) return errno_code(EEXIST);
  if (std::rename(from.c_str(), to.c_str()) != 0) return last_errno();
  return {};
}

std::error_code move_replacing(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return last_errno();
  sync_folder(to.parent_path());
  return {};
}

namespace {

std::error_code write_new(const fs::path& path, std::string_view text, std::optional<fs::perms> permissions,
                          bool flush) {
  const mode_t mode = permissions ? static_cast<mode_t>(*permissions & fs::perms::mask) : 0666;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return last_errno();
  auto fail = [&path](int fd_to_close, std::error_code error) {
    if (fd_to_close >= 0) ::close(fd_to_close);
    ::unlink(path.c_str());
    return error;
  };
  // open() applied the umask; asked-for bits are taken as they are.
  if (permissions && ::fchmod(fd, mode) != 0) return fail(fd, last_errno());
  if (auto error = write_all(fd, text)) return fail(fd, error);
  if (flush && ::fsync(fd) != 0) return fail(fd, last_errno());
  if (::close(fd) != 0) return fail(-1, last_errno());
  return {};
}

}  // namespace

std::error_code write_new_file(const fs::path& path, std::string_view text, std::optional<fs::perms> permissions) {
  return write_new(path, text, permissions, true);
}

std::error_code write_new_file_unflushed(const fs::path& path, std::string_view text) {
  return write_new(path, text, std::nullopt, false);
}

common::Result<std::optional<fs::perms>> replaceable_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::optional<fs::perms>();  // the open of the new file tells the rest
  if (S_ISDIR(info.st_mode)) return common::error(file_error_text(errno_code(EISDIR)));
  // A FIFO or a device the user put there is theirs: never renamed over.
  if (!S_ISREG(info.st_mode)) return common::error(not_regular_text(info.st_mode));
  if (::access(path.c_str(), W_OK) != 0) return common::error(file_error_text(last_errno()));
  // A rename would replace a read-only file without asking: refuse it as an
  // in-place write would. The mode bits count even for root.
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return common::error(file_error_text(errno_code(EACCES)));
  return std::optional<fs::perms>(static_cast<fs::perms>(info.st_mode & 07777));
}

namespace {

FileContent refused(std::string text) { return {.text = std::move(text)}; }

FileContent failed(int code) {
  return {.missing = code == ENOENT || code == ENOTDIR, .text = file_error_text(errno_code(code))};
}

// The one read of a whole file. `follow_links` false: a link at the path is
// refused as itself. `max_bytes` none: all of it.
FileContent read_regular_file(const fs::path& path, bool follow_links, std::optional<std::uintmax_t> max_bytes) {
  // A FIFO would block the open and a device may act on it: only regular
  // files are opened. O_NONBLOCK, O_NOFOLLOW and the fstat cover a swap
  // between the look and the open.
  struct stat info {};
  const int looked = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (looked != 0) return failed(errno);
  if (!S_ISREG(info.st_mode)) return refused(not_regular_text(info.st_mode));
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ELOOP && !follow_links) return refused(not_regular_text(S_IFLNK));
    return failed(errno);
  }
  auto close_and = [fd](FileContent content) {
    ::close(fd);
    return content;
  };
  if (::fstat(fd, &info) != 0) return close_and(failed(errno));
  if (!S_ISREG(info.st_mode)) return close_and(refused(not_regular_text(info.st_mode)));
  auto too_large = [&] { return refused(fmt::format("文件过大（超过 {} 字节）", *max_bytes)); };
  if (max_bytes && static_cast<std::uintmax_t>(info.st_size) > *max_bytes) return close_and(too_large());
  // The file may still grow while it is read: never more than one byte past the cap.
  std::string content;
  char buffer[16384];
  while (!max_bytes || content.size() <= *max_bytes) {
    const std::size_t wanted =
        max_bytes ? std::min<std::uintmax_t>(sizeof buffer, *max_bytes + 1 - content.size()) : sizeof buffer;
    const ssize_t n = ::read(fd, buffer, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      return close_and(failed(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (max_bytes && content.size() > *max_bytes) return close_and(too_large());
  return close_and({.ok = true, .text = std::move(content)});
}

}  // namespace

FileContent read_whole_file(const fs::path& path) { return read_regular_file(path, true, std::nullopt); }

FileContent read_small_file(const fs::path& path, std::uintmax_t max_bytes) {
  return read_regular_file(path, false, max_bytes);
}

}  // namespace platform
