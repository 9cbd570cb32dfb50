/*
 * Reads the settings file as raw bytes and builds the error texts that go with it. read_whole_file
 * first stats the path and refuses anything but a regular file. It then opens the file without
 * blocking, checks the opened descriptor again with fstat, and reads until end of file. Any
 * failure comes back in a FileContent with ok false, the system message in text, and missing set
 * only when the path or one of its parents does not exist.
 */
#include "config/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace config {

// The code number follows the message in parentheses, so every system error has the same shape
// whichever call failed.
std::string os_error_text(int code) {
  return fmt::format("{} ({})", std::system_category().message(code), code);
}

std::string not_regular_text(unsigned mode) {
  const char* kind = "特殊文件";
  if (S_ISDIR(mode)) {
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

FileContent read_whole_file(const std::filesystem::path& path) {
  FileContent result;
  // A FIFO would block the open and a device may act on it: only regular
  // files are opened. O_NONBLOCK and the fstat cover a swap in between.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    // ENOTDIR counts as missing because a parent in the path is not a folder, so nothing can exist
    // at the full path.
    result.missing = errno == ENOENT || errno == ENOTDIR;
    result.text = os_error_text(errno);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.text = not_regular_text(info.st_mode);
    return result;
  }
  // O_CLOEXEC keeps the descriptor out of any child process. O_NOCTTY stops a terminal from
  // becoming the controlling terminal.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    result.missing = errno == ENOENT || errno == ENOTDIR;
    result.text = os_error_text(errno);
    return result;
  }
  // The check is repeated on the descriptor itself, so it judges what was actually opened rather
  // than what the path pointed to at stat time.
  if (fstat(fd, &info) != 0) {
    result.text = os_error_text(errno);
    close(fd);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.text = not_regular_text(info.st_mode);
    close(fd);
    return result;
  }
  std::string content;
  char buffer[16384];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is simply retried and does not count as a failure.
      if (errno == EINTR) {
        continue;
      }
      result.text = os_error_text(errno);
      close(fd);
      return result;
    }
    if (n == 0) {
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  result.ok = true;
  result.text = std::move(content);
  return result;
}

}  // namespace config
