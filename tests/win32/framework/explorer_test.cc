// The arguments Explorer gets for a folder and for a selected file, and the
// Explorer that is started.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cwctype>
#include <filesystem>
#include <set>
#include <thread>

#include "common/path_text.h"
#include "framework/win32/explorer.h"
#include "platform/platform.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

using framework::win32::explorer_folder_arguments;
using framework::win32::explorer_select_arguments;

// Each path becomes a single argument: quoted when it holds a space, trailing backslashes trimmed
// except on a drive root, and the select form always quoted; a path holding a quote, and the empty
// path, are refused by both functions.
TEST(Win32Explorer, FolderAndSelectArgumentsStayOneArgument) {
  struct Case {
    std::string path;
    std::wstring folder;  // empty: refused
    std::wstring select;
  };
  const Case cases[] = {
      {"D:\\Videos\\Ravlo", L"D:\\Videos\\Ravlo", L"\"/select,D:\\Videos\\Ravlo\""},
      {"D:\\My Videos\\录像\\", L"\"D:\\My Videos\\录像\"", L"\"/select,D:\\My Videos\\录像\""},
      {"C:\\", L"C:\\", L"\"/select,C:\\\""},
      {"\\\\server\\share\\videos\\\\", L"\\\\server\\share\\videos", L"\"/select,\\\\server\\share\\videos\""},
      {"D:\\x\" /select,\"C:\\Windows", L"", L""},
      {"", L"", L""},
  };
  for (const auto& c : cases) {
    auto folder = explorer_folder_arguments(c.path);
    auto select = explorer_select_arguments(c.path);
    // An empty expected folder marks a path that must be refused.
    if (c.folder.empty()) {
      EXPECT_FALSE(folder.ok()) << c.path;
      EXPECT_FALSE(select.ok()) << c.path;
      continue;
    }
    ASSERT_TRUE(folder.ok()) << c.path;
    ASSERT_TRUE(select.ok()) << c.path;
    EXPECT_EQ(folder.value(), c.folder) << c.path;
    EXPECT_EQ(select.value(), c.select) << c.path;
  }
}

// Collects the ids of every process named explorer.exe, ignoring case; a failed snapshot gives an
// empty set.
std::set<DWORD> explorer_processes() {
  std::set<DWORD> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, L"explorer.exe") == 0) found.insert(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return found;
}

std::wstring lowered(std::wstring text) {
  // Lowers each character so paths can be compared without regard to case.
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring windows_folder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  return lowered(std::wstring(folder, length));
}

// An explorer.exe beside the program (or in the working folder) is never the
// one started: the one in the Windows folder is.
TEST(Win32Explorer, StartsTheWindowsFoldersExplorerNotOneBesideTheProgram) {
  // Copies this program as explorer.exe into its own folder and makes that folder current, so a
  // search of the program folder or the working folder would find the planted copy, whose run
  // leaves the marker file.
  const auto own = platform::executable_path();
  ASSERT_TRUE(own.has_value());
  const fs::path own_folder = own->parent_path();
  const fs::path planted = own_folder / L"explorer.exe";
  const fs::path ran_marker = own_folder / L"planted-explorer-ran";
  // Clears any marker left earlier so only this start can produce one.
  fs::remove(ran_marker);
  fs::copy_file(*own, planted, fs::copy_options::overwrite_existing);
  win32_test::TempFolder shown;
  std::error_code error;
  const fs::path working_folder = fs::current_path(error);
  fs::current_path(own_folder);

  // The resolved program must be explorer.exe directly in the Windows folder, compared lowercased.
  EXPECT_EQ(lowered(framework::win32::explorer_program().value()), windows_folder() + L"\\explorer.exe");
  // Explorers already running are recorded so that only new ones are inspected and ended.
  const auto before = explorer_processes();
  auto started = framework::win32::start_explorer(
      framework::win32::explorer_folder_arguments(common::path_to_utf8(shown.path())));
  ASSERT_TRUE(started.ok()) << started.error();

  // Whichever shows first: the new Explorer process or the planted one's mark.
  std::wstring image;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 50 ms for up to a minute; each new explorer is asked for its image path and then
  // terminated, so none stays open.
  while (image.empty() && !fs::exists(ran_marker) && std::chrono::steady_clock::now() < deadline) {
    for (DWORD pid : explorer_processes()) {
      if (before.count(pid) != 0) continue;
      HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
      if (process == nullptr) continue;
      wchar_t name[MAX_PATH] = {};
      DWORD size = MAX_PATH;
      if (QueryFullProcessImageNameW(process, 0, name, &size)) image.assign(name, size);
      TerminateProcess(process, 0);
      CloseHandle(process);
    }
    if (image.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Restores the working folder before the checks, so the rest of the program runs in the folder
  // it started in.
  fs::current_path(working_folder, error);
  EXPECT_FALSE(fs::exists(ran_marker)) << "the planted explorer.exe ran";
  // Wine reports its explorer as the one in system32: the Windows folder's.
  const std::wstring started_image = lowered(image);
  // The image must lie under the Windows folder and end in explorer.exe; an empty image, when no
  // new explorer appeared in time, fails both checks.
  EXPECT_EQ(started_image.rfind(windows_folder() + L"\\", 0), 0u) << image;
  EXPECT_TRUE(started_image.ends_with(L"\\explorer.exe")) << image;
  // Cleanup errors are collected in error and ignored.
  fs::remove(planted, error);
  fs::remove(ran_marker, error);
}

}  // namespace
