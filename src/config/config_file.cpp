// The settings file on disk: reading it at start and replacing it atomically.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/path_text.h"
#include "config/config.h"
#include "config/file_util.h"
#include "framework/log/log.h"

namespace config {
namespace {

constexpr int kMaxLinkDepth = 40;

// Follows symbolic links so the write replaces the file they point at, and
// the link itself stays.
common::Result<std::filesystem::path> resolve_links(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    struct stat info {};
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return target;  // not a link, or nothing there yet: open() tells the rest
    }
    std::error_code error;
    const auto link = std::filesystem::read_symlink(target, error);
    if (error) {
      return common::error(os_error_text(error.value()));
    }
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return common::error(os_error_text(ELOOP));
}

std::filesystem::path temporary_name(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  const auto name = fmt::format(".{}.tmp-{}-{}", common::path_to_utf8(target.filename()), getpid(), counter.fetch_add(1));
  return target.parent_path() / name;
}

common::Status write_all(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return common::error(os_error_text(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);  // best effort: the rename is already done
    close(fd);
  }
}

}  // namespace

common::Status write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  auto resolved = resolve_links(path);
  if (!resolved) {
    return common::error(resolved.error());
  }
  const std::filesystem::path target = std::move(resolved.value());

  // A rename would replace a read-only file without asking: refuse it as an
  // in-place write would. The mode bits count even for root.
  mode_t mode = 0666;
  bool replacing = false;
  struct stat info {};
  if (stat(target.c_str(), &info) == 0) {
    replacing = true;
    if (S_ISDIR(info.st_mode)) {
      return common::error(os_error_text(EISDIR));
    }
    // A FIFO or a device the user put there is theirs: never renamed over.
    if (!S_ISREG(info.st_mode)) {
      return common::error(not_regular_text(info.st_mode));
    }
    if (access(target.c_str(), W_OK) != 0) {
      return common::error(os_error_text(errno));
    }
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      return common::error(os_error_text(EACCES));
    }
    mode = info.st_mode & 07777;
  }

  const auto temp = temporary_name(target);
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    return common::error(os_error_text(errno));
  }
  auto fail = [&temp](int fd_to_close, std::string text_of_error) -> common::Status {
    if (fd_to_close >= 0) {
      close(fd_to_close);
    }
    unlink(temp.c_str());
    return common::error(std::move(text_of_error));
  };
  // open() applied the umask; the replaced file keeps its own mode.
  if (replacing && fchmod(fd, mode) != 0) {
    return fail(fd, os_error_text(errno));
  }
  if (auto status = write_all(fd, text); !status) {
    return fail(fd, status.error());
  }
  if (fsync(fd) != 0) {
    return fail(fd, os_error_text(errno));
  }
  if (close(fd) != 0) {
    return fail(-1, os_error_text(errno));
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    return fail(-1, os_error_text(errno));
  }
  sync_folder(target.parent_path());
  return {};
}

LoadedConfig load_config_file(const std::filesystem::path& config_path) {
  LoadedConfig loaded;
  const auto file = read_whole_file(config_path);
  if (!file.ok && file.missing) {
    loaded.config = builtin_config();
    return loaded;
  }
  std::string reason = file.text;
  if (file.ok) {
    auto config = config_from_text(file.text);
    if (config) {
      loaded.config = std::move(config.value());
      return loaded;
    }
    reason = config.error();
  }
  framework::log_warn("ravlo", fmt::format("读配置失败 {}：{}；改用内置设置", common::path_to_utf8(config_path), reason));
  loaded.config = builtin_config();
  loaded.file_unreadable = true;
  return loaded;
}

}  // namespace config
