// Paths typed with "/", "\" or both reach every Windows call that reads
// separators in Windows's own form: Explorer's command line, the shell's
// file operation, the free-space query and the loader. Each call is caught
// at the program's import table, so the test sees the very string Windows
// would get; the stand-ins fail, so nothing is started, moved or loaded.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>

#include "common/path_text.h"
#include "framework/win32/explorer.h"
#include "platform/platform.h"
#include "support/win32_import_hook.h"

extern "C" decltype(&::CreateProcessW) __imp_CreateProcessW;
extern "C" decltype(&::SHFileOperationW) __imp_SHFileOperationW;
extern "C" decltype(&::GetDiskFreeSpaceExW) __imp_GetDiskFreeSpaceExW;
extern "C" decltype(&::LoadLibraryExW) __imp_LoadLibraryExW;

namespace {

using win32_test::ImportHook;

// What the stand-ins were handed, last call each.
std::wstring g_command_line;
std::wstring g_operation_names;  // the whole list, its NULs included
UINT g_operation = 0;
std::wstring g_free_space_folder;
std::wstring g_library;

BOOL WINAPI refuse_process(LPCWSTR, LPWSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                           LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
  g_command_line = command_line != nullptr ? command_line : L"";
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

int WINAPI refuse_file_operation(LPSHFILEOPSTRUCTW operation) {
  g_operation = operation->wFunc;
  // The list ends at the first empty name.
  const wchar_t* end = operation->pFrom;
  while (end[0] != L'\0' || end[1] != L'\0') ++end;
  g_operation_names.assign(operation->pFrom, end + 2);
  return ERROR_ACCESS_DENIED;
}

BOOL WINAPI refuse_free_space(LPCWSTR folder, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER) {
  g_free_space_folder = folder;
  SetLastError(ERROR_PATH_NOT_FOUND);
  return FALSE;
}

HMODULE WINAPI refuse_library(LPCWSTR file, HANDLE, DWORD) {
  g_library = file;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

TEST(Win32ShellPaths, EveryCallThatReadsSeparatorsGetsBackslashes) {
  // Each has a blank, so Explorer's folder argument is always quoted.
  struct Case {
    std::string typed;
    std::wstring windows;
  };
  const Case cases[] = {
      {"D:/录像/三角洲 2026.mp4", L"D:\\录像\\三角洲 2026.mp4"},
      {"D:\\录像\\三角洲 2026.mp4", L"D:\\录像\\三角洲 2026.mp4"},
      {"D:/录像\\三角洲 2026.mp4", L"D:\\录像\\三角洲 2026.mp4"},
      {"//nas/share\\录像/a 1.mp4", L"\\\\nas\\share\\录像\\a 1.mp4"},
  };
  ImportHook process_hook(&__imp_CreateProcessW, &refuse_process);
  ImportHook operation_hook(&__imp_SHFileOperationW, &refuse_file_operation);
  ImportHook free_space_hook(&__imp_GetDiskFreeSpaceExW, &refuse_free_space);
  ImportHook library_hook(&__imp_LoadLibraryExW, &refuse_library);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto path = common::path_from_utf8(c.typed);

    g_command_line.clear();
    EXPECT_FALSE(framework::win32::start_explorer(framework::win32::explorer_folder_arguments(c.typed)).ok());
    EXPECT_TRUE(g_command_line.ends_with(L"explorer.exe\" \"" + c.windows + L"\"")) << common::path_to_utf8(g_command_line);
    g_command_line.clear();
    EXPECT_FALSE(framework::win32::start_explorer(framework::win32::explorer_select_arguments(c.typed)).ok());
    EXPECT_TRUE(g_command_line.ends_with(L"explorer.exe\" \"/select," + c.windows + L"\""))
        << common::path_to_utf8(g_command_line);

    g_operation_names.clear();
    EXPECT_FALSE(platform::move_to_recycle_bin(path));
    EXPECT_EQ(g_operation, static_cast<UINT>(FO_DELETE));
    EXPECT_EQ(g_operation_names, c.windows + std::wstring(2, L'\0'));

    g_free_space_folder.clear();
    EXPECT_EQ(platform::disk_free_bytes(path), 0u);
    EXPECT_EQ(g_free_space_folder, c.windows);

    g_library.clear();
    EXPECT_FALSE(platform::open_library(path).ok());
    EXPECT_EQ(g_library, c.windows);
  }
}

}  // namespace
