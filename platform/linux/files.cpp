// Free space, what an entry is and where its links lead, and the freedesktop trash.
#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

#include <gio/gio.h>

#include "platform/files.h"
#include "platform/platform.h"

namespace platform {

common::Result<std::uint64_t> read_disk_free_bytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    return common::error(file_error_text(std::error_code(errno, std::generic_category())));
  }
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::uint64_t disk_free_bytes(const std::filesystem::path& path) {
  auto reading = read_disk_free_bytes(path);
  return reading.ok() ? reading.value() : 0;
}

std::filesystem::file_status entry_status(const std::filesystem::path& path, std::error_code& error) {
  // symlink_status is lstat here.
  return std::filesystem::symlink_status(path, error);
}

common::Result<std::filesystem::path> file_behind_links(const std::filesystem::path& path) {
  // As the kernel's own limit on links followed in one lookup.
  constexpr int kMaxLinkDepth = 40;
  std::filesystem::path target = path;
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    std::error_code error;
    if (!std::filesystem::is_symlink(entry_status(target, error)) || error) {
      return target;  // not a link, or nothing there yet: the write tells the rest
    }
    const std::filesystem::path link = std::filesystem::read_symlink(target, error);
    if (error) return common::error(file_error_text(error));
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return common::error(file_error_text(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
}

bool move_to_recycle_bin(const std::filesystem::path& path) {
  // g_file_trash only ever moves: when no trash folder can take the file it
  // fails and the file stays.
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean trashed = g_file_trash(file, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  g_object_unref(file);
  return trashed != FALSE;
}

}  // namespace platform
