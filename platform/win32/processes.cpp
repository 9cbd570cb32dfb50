// The process snapshot through Toolhelp: one enumeration, no process opened.
#include <windows.h>
#include <tlhelp32.h>

#include <fmt/format.h>

#include "platform/platform.h"
#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace platform {

// Walks a snapshot of all processes taken at one moment. Each entry keeps only the ID and the
// executable name, read from a MAX_PATH buffer.
common::Result<std::vector<ProcessEntry>> snapshot_processes() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == nullptr || snapshot == INVALID_HANDLE_VALUE) {
    return common::error(fmt::format("创建进程快照失败：{}", win32::last_error_text()));
  }
  PROCESSENTRY32W record{};
  record.dwSize = sizeof(record);
  // The walk needs dwSize set beforehand. On failure the error text is read before CloseHandle, so
  // the message belongs to the failing call.
  if (!Process32FirstW(snapshot, &record)) {
    const std::string text = win32::last_error_text();
    CloseHandle(snapshot);
    return common::error(fmt::format("读取首个进程失败：{}", text));
  }
  std::vector<ProcessEntry> list;
  for (;;) {
    list.push_back(ProcessEntry{static_cast<std::uint32_t>(record.th32ProcessID),
                                win32::from_wide_buffer(record.szExeFile, MAX_PATH)});
    if (Process32NextW(snapshot, &record)) continue;
    const DWORD code = GetLastError();
    // ERROR_NO_MORE_FILES is the normal end of the walk. Any other code is an error, and the
    // entries gathered so far are dropped.
    if (code == ERROR_NO_MORE_FILES) break;
    const std::string text = win32::windows_error_text(HRESULT_FROM_WIN32(code));
    CloseHandle(snapshot);
    return common::error(fmt::format("枚举后续进程失败：{}", text));
  }
  CloseHandle(snapshot);
  return list;
}

}  // namespace platform
