// The running program as libobs's loader needs it: its own path, libraries
// opened by path, and the token privileges libobs asks for.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

TEST(Program, KnowsItsOwnFullPath) {
  const auto exe = platform::executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), fs::path(L"win32_program_test.exe"));
  EXPECT_TRUE(fs::exists(*exe));
}

TEST(Program, ReadsItsArgumentsAsUtf8) {
  // The ANSI arguments main gets cannot hold these characters.
  std::wstring command_line = L"\"" + platform::executable_path()->wstring() + L"\" --child-args \"视频 😀\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &child));
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 60'000), WAIT_OBJECT_0);
  DWORD code = 2;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_EQ(code, 0u) << "the child read its argument otherwise";
}

TEST(Program, OpensALibraryAndFindsItsFunctions) {
  auto system = platform::open_library(L"kernel32.dll");
  ASSERT_TRUE(system.ok()) << system.error();
  EXPECT_NE(platform::library_symbol(system.value(), "GetTickCount64"), nullptr);
  EXPECT_EQ(platform::library_symbol(system.value(), "obs_startup"), nullptr);

  // A full path that is not there: the system's text, with its code.
  const fs::path missing = platform::executable_path()->parent_path() / L"obs.dll";
  auto absent = platform::open_library(missing);
  ASSERT_FALSE(absent.ok());
  EXPECT_NE(absent.error().find("(0x8007007E)"), std::string::npos) << absent.error();
}

TEST(Program, EnablesTheNamedPrivilegesOnly) {
  EXPECT_TRUE(platform::enable_process_privilege("SeIncreaseBasePriorityPrivilege").ok());
  // A privilege the token lacks: the call itself succeeds and only its
  // last error tells.
  auto lacking = platform::enable_process_privilege("SeCreateTokenPrivilege");
  ASSERT_FALSE(lacking.ok());
  EXPECT_NE(lacking.error().find("(0x80070514)"), std::string::npos) << lacking.error();
  auto unknown = platform::enable_process_privilege("SeNoSuchPrivilege");
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().find("(0x80070521)"), std::string::npos) << unknown.error();
}

}  // namespace
