// Free space, what an entry is, and the freedesktop trash.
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
