// File moves, exclusive writes and whole-file reads on Windows.
#include <windows.h>

#include <algorithm>

#include <fmt/format.h>

#include "common/path_text.h"
#include "platform/files.h"
#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::wstring wide_path(const fs::path& path) { return win32::to_wide(common::path_to_utf8(path)); }

// Closes the handle when it goes out of scope.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() { close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // The error of the close itself, which may be the last one of a write.
  DWORD close() {
    if (!valid()) return ERROR_SUCCESS;
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed ? ERROR_SUCCESS : GetLastError();
  }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string not_regular_text(const char* kind) { return fmt::format("不是普通文件（{}）", kind); }

std::error_code write_all(HANDLE file, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(file, text.data() + written, chunk, &done, nullptr)) return win32::last_file_error();
    written += done;
  }
  return {};
}

}  // namespace

std::error_code move_no_replace(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), 0)) return {};
  return win32::last_file_error();
}

std::error_code move_replacing(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return win32::last_file_error();
}

namespace {

std::error_code write_new(const fs::path& path, std::string_view text, bool flush) {
  const std::wstring name = wide_path(path);
  FileHandle file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return win32::last_file_error();
  std::error_code error = write_all(file.get(), text);
  if (!error && flush && !FlushFileBuffers(file.get())) error = win32::last_file_error();
  const DWORD closed = file.close();
  if (!error && closed != ERROR_SUCCESS) error = win32::file_error(closed);
  if (error) DeleteFileW(name.c_str());
  return error;
}

}  // namespace

std::error_code write_new_file(const fs::path& path, std::string_view text, std::optional<fs::perms>) {
  return write_new(path, text, true);
}

std::error_code write_new_file_unflushed(const fs::path& path, std::string_view text) {
  return write_new(path, text, false);
}

common::Result<std::optional<fs::perms>> replaceable_file(const fs::path& path) {
  const std::wstring name = wide_path(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::optional<fs::perms>();  // the new file's creation tells the rest
  // Opening a folder or a read-only file for writing is refused the same way.
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return common::error(file_error_text(win32::file_error(ERROR_ACCESS_DENIED)));
  }
  // What the access rights or another program's lock say of a write.
  FileHandle file(CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!file.valid()) return common::error(file_error_text(win32::last_file_error()));
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return common::error(not_regular_text("设备"));
  return std::optional<fs::perms>();
}

namespace {

FileContent refused(const char* kind) { return {.text = not_regular_text(kind)}; }

FileContent failed(DWORD code) {
  return {.missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND,
          .text = file_error_text(win32::file_error(code))};
}

// The one read of a whole file. `follow_links` false: a link at the path is
// refused as itself. `max_bytes` none: all of it.
FileContent read_regular_file(const fs::path& path, bool follow_links, std::optional<std::uintmax_t> max_bytes) {
  const std::wstring name = wide_path(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed(GetLastError());
  if (!follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return refused("链接");
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return refused("目录");
  // The reparse flag opens a link planted after the look as itself.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  FileHandle file(CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!file.valid()) return failed(GetLastError());
  // A pipe or a device name is never read: it may block or act on the read.
  const DWORD type = GetFileType(file.get());
  if (type != FILE_TYPE_DISK) return refused(type == FILE_TYPE_PIPE ? "命名管道" : "设备");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return failed(GetLastError());
  if (!follow_links && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return refused("链接");
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return refused("目录");
  auto too_large = [&] { return FileContent{.text = fmt::format("文件过大（超过 {} 字节）", *max_bytes)}; };
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (max_bytes && size > *max_bytes) return too_large();
  // The file may still grow while it is read: never more than one byte past the cap.
  std::string content;
  char buffer[16384];
  while (!max_bytes || content.size() <= *max_bytes) {
    const DWORD wanted = static_cast<DWORD>(
        max_bytes ? std::min<std::uintmax_t>(sizeof buffer, *max_bytes + 1 - content.size()) : sizeof buffer);
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer, wanted, &read, nullptr)) return failed(GetLastError());
    if (read == 0) break;
    content.append(buffer, read);
  }
  if (max_bytes && content.size() > *max_bytes) return too_large();
  return {.ok = true, .text = std::move(content)};
}

}  // namespace

FileContent read_whole_file(const fs::path& path) { return read_regular_file(path, true, std::nullopt); }

FileContent read_small_file(const fs::path& path, std::uintmax_t max_bytes) {
  return read_regular_file(path, false, max_bytes);
}

}  // namespace platform
