// A crash (an access violation nobody handles) reaches the panic hook.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "desktop.h"
#include "common/path_text.h"
#include "platform/win32/wide.h"
#include "temp_folder.h"

namespace {

TEST(Win32CrashFilter, AnAccessViolationIsReportedToThePanicHook) {
  win32_test::TempFolder temp;
  const auto report_file = temp.path() / "report.txt";
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --crash \"" + report_file.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process));
  CloseHandle(process.hThread);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  EXPECT_NE(code, 0u);

  std::ifstream file(report_file, std::ios::binary);
  const std::string report(std::istreambuf_iterator<char>(file), {});
  EXPECT_EQ(report.rfind("panicked at <exception 0xC0000005>:\naccess violation at ", 0), 0u) << report;
}

}  // namespace
