/*
 * Builds Explorer command lines and starts Explorer with them. Paths are checked, converted to
 * Windows form and quoted when needed. They are handed to CreateProcessW together with the full
 * path of the Windows folder's explorer.exe. The argument builders return Results that
 * start_explorer takes directly, so a bad path comes back as its error and nothing is started.
 */
#include "framework/win32/explorer.h"

#include <windows.h>

#include <fmt/format.h>

#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace framework::win32 {
namespace {

common::Result<std::wstring> checked_path(const std::string& path) {
  if (path.empty()) return common::error("路径为空");
  // A quote or NUL would end or split the argument, so such paths are refused rather than escaped.
  if (path.find('"') != std::string::npos || path.find('\0') != std::string::npos) {
    return common::error(fmt::format("路径里不能有引号：{}", path));
  }
  std::wstring wide = platform::win32::to_windows_path(path);
  // A separator before the closing quote would escape it; a folder means
  // the same without it. A drive root ("C:\") keeps it and needs no quotes.
  while (wide.size() > 3 && wide.back() == L'\\') wide.pop_back();
  return wide;
}

}  // namespace

common::Result<std::wstring> explorer_program() {
  // Tries a MAX_PATH buffer first; when the folder is longer, the call returns the size it needs,
  // counting the terminating NUL, and is retried once at that size.
  std::wstring folder(MAX_PATH, L'\0');
  UINT length = GetWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length > folder.size()) {
    folder.resize(length);
    length = GetWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  }
  if (length == 0 || length > folder.size()) {
    return common::error(fmt::format("找不到 Windows 目录：{}", platform::win32::last_error_text()));
  }
  folder.resize(length);
  if (folder.back() != L'\\') folder += L'\\';
  return folder + L"explorer.exe";
}

common::Result<std::wstring> explorer_folder_arguments(const std::string& folder) {
  auto path = checked_path(folder);
  if (!path.ok()) return path;
  // Paths without spaces or tabs go unquoted: C:\Data stays as it is, while C:\My Data becomes
  // "C:\My Data".
  if (path.value().find_first_of(L" \t") == std::wstring::npos) return path;
  return L"\"" + path.value() + L"\"";
}

common::Result<std::wstring> explorer_select_arguments(const std::string& file) {
  auto path = checked_path(file);
  if (!path.ok()) return path;
  return L"\"/select," + path.value() + L"\"";
}

common::Status start_explorer(const common::Result<std::wstring>& arguments) {
  if (!arguments.ok()) return common::error(arguments.error());
  auto program = explorer_program();
  if (!program.ok()) return common::error(fmt::format("explorer 启动失败：{}", program.error()));
  std::wstring command_line = L"\"" + program.value() + L"\" " + arguments.value();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.value().c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return common::error(fmt::format("explorer 启动失败：{}", platform::win32::last_error_text()));
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace framework::win32
