// File moves, exclusive writes and whole-file reads, one definition per
// system. Errors come back as std::error_code: errno values on Linux, the
// Windows error code on Windows; both compare equal to the std::errc they
// mean (file_exists, no_such_file_or_directory, permission_denied, ...).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace platform {

// "message (code)", the form of every file error shown: "Permission denied
// (13)", "Access is denied. (5)".
std::string file_error_text(const std::error_code& error);

// Moves a file or folder to `to` unless something (a file, a folder, a
// dangling link) is there already: then file_exists, and both stay as they
// were. Linux: renameat2 RENAME_NOREPLACE, else a hard link and an unlink;
// Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING.
std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a file to `to`, replacing the file there in one step, and makes the
// move itself survive a power cut before returning. Linux: rename and a sync
// of the folder; Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH.
std::error_code move_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes a new file holding `text`, failing with file_exists when anything is
// at the path, and flushes it to the disk before returning. On failure the
// part written is removed. `permissions`: the permission bits the file takes
// on Linux (unmasked); none gives the usual 0666 less the umask. Windows files
// take their folder's access rights.
std::error_code write_new_file(const std::filesystem::path& path, std::string_view text,
                               std::optional<std::filesystem::perms> permissions = std::nullopt);

// write_new_file without waiting for the disk: for small files whose loss in a
// power cut costs little, written where a wait would hold up something live.
std::error_code write_new_file_unflushed(const std::filesystem::path& path, std::string_view text);

// Whether a new file may take the place of `path` through move_replacing, as
// an in-place write would be allowed. Nothing there: none. A regular file the
// user may write: its permission bits, which the new file keeps. Otherwise
// the error text: a folder, something that is not a regular file (a FIFO, a
// device: "不是普通文件（命名管道）"), a read-only file or one the user may
// not write. Links are followed.
common::Result<std::optional<std::filesystem::perms>> replaceable_file(const std::filesystem::path& path);

struct FileContent {
  bool ok = false;
  bool missing = false;  // nothing at the path, or a parent is not a folder
  std::string text;      // the content, or the error text
};

// Reads of a whole file. Anything but a regular file (a folder, a FIFO, a
// device) is refused without blocking and without being read:
// "不是普通文件（目录）".

// For the user's own files, which may be links (config.json, the logs, the
// autostart entry, user-dirs.dirs, /etc/os-release): a link is followed.
FileContent read_whole_file(const std::filesystem::path& path);

// For files in folders others may write into, or from outside the program:
// a link at the path is refused as itself (its folders may be links), and so
// is a file over `max_bytes`, without reading more than `max_bytes` + 1 bytes.
FileContent read_small_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

}  // namespace platform
