// The Toolhelp snapshot sees a program the test starts, by its Chinese name.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/platform.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Destroyed before the TempFolder declared ahead of it, so the child is ended and its handles are
// closed before the folder holding its executable is removed.
struct Child {
  PROCESS_INFORMATION info{};
  ~Child() {
    if (info.hProcess != nullptr) {
      TerminateProcess(info.hProcess, 0);
      WaitForSingleObject(info.hProcess, 30'000);
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
    }
  }
};

// A null module handle gives the path of the running executable, and the returned length counts
// the characters written.
fs::path own_path() {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, length));
}

TEST(ProcessSnapshot, HoldsAStartedProgramUnderItsName) {
  win32_test::TempFolder folder;
  // A Chinese name with a space and an upper-case extension, converted from UTF-8 into the copy's
  // file name.
  const std::string exe = "三角洲 Game.EXE";
  const fs::path program = folder.path() / common::path_from_utf8(exe);
  fs::copy_file(own_path(), program);

  // Quoted because the path has a space; the string is not const because CreateProcessW may write
  // to its command-line buffer.
  std::wstring command = L"\"" + program.wstring() + L"\" --child-wait";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  Child child;
  ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &child.info));

  // Taken after CreateProcessW has returned, so the child already exists in the snapshot.
  const auto snapshot = platform::snapshot_processes();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  const auto found = std::find_if(snapshot->begin(), snapshot->end(), [&](const platform::ProcessEntry& entry) {
    return entry.pid == child.info.dwProcessId;
  });
  ASSERT_NE(found, snapshot->end());
  EXPECT_EQ(found->exe, exe);
  // The lookup is given a lower-case extension and must still find the child, so matching ignores
  // case.
  EXPECT_EQ(platform::pids_by_exe(*snapshot, "三角洲 game.exe"), std::vector<std::uint32_t>{child.info.dwProcessId});

  // And this program itself, once.
  EXPECT_EQ(std::count_if(snapshot->begin(), snapshot->end(),
                          [](const platform::ProcessEntry& entry) { return entry.pid == GetCurrentProcessId(); }),
            1);
}

}  // namespace
