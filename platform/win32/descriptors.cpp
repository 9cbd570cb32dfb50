// Folder locks that the muxer process can inherit. Windows hands a child
// only the handles marked inheritable (and only when it is started with
// inheritance), so the one thing to undo after a start is our own mark.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/path_text.h"
#include "platform/platform.h"
#include "platform/win32/errors.h"
#include "platform/win32/final_path.h"

namespace platform {

namespace {

// Beside game.txt, tpl.txt and rec.mp4; deleted by the system when its last
// handle closes, also when the process dies.
constexpr wchar_t kLockFileName[] = L".ravlo-lock";

// The lock handles marked inheritable and not yet cleared.
std::mutex marked_mutex;
std::vector<HANDLE> marked_handles;

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

void forget_mark(HANDLE handle) {
  std::lock_guard lock(marked_mutex);
  std::erase(marked_handles, handle);
}

void close_lock(std::intptr_t native) {
  if (native == -1) return;
  forget_mark(handle_of(native));
  CloseHandle(handle_of(native));
}

}  // namespace

void close_on_exec_all_descriptors() {
  std::lock_guard lock(marked_mutex);
  for (HANDLE handle : marked_handles) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  marked_handles.clear();
}

FolderLock::~FolderLock() { close_lock(native_); }

FolderLock::FolderLock(FolderLock&& other) noexcept
    : native_(std::exchange(other.native_, kNone)), locked_(std::exchange(other.locked_, false)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    close_lock(native_);
    native_ = std::exchange(other.native_, kNone);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

common::Result<FolderLock> FolderLock::acquire(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kLockFileName;
  // No sharing: every other open of the file fails while a handle to it
  // lives, in this process, the muxer that inherited it or another program.
  // The entry itself is opened, never what a link there leads to: closing
  // deletes what was opened.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) return common::error(std::string("已被另一个进程占用"));
    return common::error(win32::file_error_text(code));
  }
  FILE_ATTRIBUTE_TAG_INFO entry{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &entry, sizeof entry)) {
    const DWORD code = GetLastError();
    CloseHandle(handle);
    return common::error(win32::file_error_text(code));
  }
  if (windows_entry_type(entry.FileAttributes, entry.ReparseTag) != std::filesystem::file_type::regular) {
    // Someone put a link under our name; the close takes the link away, and
    // only the link.
    CloseHandle(handle);
    return common::error(fmt::format("锁文件是链接，已移除链接本身：{}", common::path_to_utf8(file)));
  }
  return FolderLock(reinterpret_cast<std::intptr_t>(handle), true);
}

bool FolderLock::held_elsewhere(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kLockFileName;
  // Reading is what the holder shares with no one; an open without access
  // would pass.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

void FolderLock::let_next_child_inherit() const {
  if (native_ == kNone) return;
  HANDLE handle = handle_of(native_);
  if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return;
  std::lock_guard lock(marked_mutex);
  if (std::find(marked_handles.begin(), marked_handles.end(), handle) == marked_handles.end()) {
    marked_handles.push_back(handle);
  }
}

}  // namespace platform

namespace platform {

FolderPlace FolderLock::place() const {
  FolderPlace place;
  if (native_ == kNone) return place;
  // An open file keeps its folder from being deleted; a rename moves it along.
  auto file = win32::final_path_of(handle_of(native_));
  if (!file) return place;
  place.kind = FolderPlace::Kind::At;
  place.path = file->parent_path();
  return place;
}

}  // namespace platform
