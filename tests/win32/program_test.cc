// The running program as libobs's loader needs it: its own path, libraries
// opened by path, and the token privileges libobs asks for.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// Runs this program with `arguments` and gives its exit code.
DWORD run_child(const std::wstring& arguments) {
  std::wstring command_line = L"\"" + platform::executable_path()->wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
    return 2;
  }
  DWORD code = 2;
  if (WaitForSingleObject(child.hProcess, 60'000) == WAIT_OBJECT_0) GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return code;
}

TEST(Program, KnowsItsOwnFullPath) {
  const auto exe = platform::executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), fs::path(L"win32_program_test.exe"));
  EXPECT_TRUE(fs::exists(*exe));
}

// The ANSI environment the C runtime keeps cannot hold a Chinese folder: a
// program started with one reads it whole only as wide text.
TEST(Program, ReadsAnInheritedEnvironmentVariableAsUtf8) {
  const std::wstring folder = L"C:\\录像 库\\obs.dll";
  ASSERT_TRUE(SetEnvironmentVariableW(L"RAVLO_LIBOBS", folder.c_str()));
  EXPECT_EQ(run_child(L"--child-env RAVLO_LIBOBS \"" + folder + L"\""), 0u)
      << "the child read the variable otherwise";
  EXPECT_EQ(platform::environment_text("RAVLO_LIBOBS"), "C:\\录像 库\\obs.dll");
  SetEnvironmentVariableW(L"RAVLO_LIBOBS", L"");
  EXPECT_EQ(platform::environment_text("RAVLO_LIBOBS"), std::nullopt);
  SetEnvironmentVariableW(L"RAVLO_LIBOBS", nullptr);
  EXPECT_EQ(platform::environment_text("RAVLO_LIBOBS"), std::nullopt);
}

TEST(Program, ReadsItsArgumentsAsUtf8) {
  // The ANSI arguments main gets cannot hold these characters.
  EXPECT_EQ(run_child(L"--child-args \"视频 😀\""), 0u) << "the child read its argument otherwise";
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
