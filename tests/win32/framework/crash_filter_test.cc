// A crash (an access violation nobody handles, an abort) ends the process
// with its report appended to the crash log as an error record.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "desktop.h"
#include "common/path_text.h"
#include "platform/win32/wide.h"
#include "temp_folder.h"

namespace {

TEST(Win32CrashFilter, ACrashEndsTheProcessWithItsReportInTheCrashLog) {
  struct Case {
    const wchar_t* how;
    const char* report;
  };
  // Each mode makes the child end abnormally; the report must appear in the log, with the text
  // after 0x left open because it differs from run to run.
  const Case cases[] = {
      {L"--crash", "][ERROR][ravlo] panic: panicked at <exception 0xC0000005>:\naccess violation at 0x"},
      {L"--abort", "][ERROR][ravlo] panic: panicked at <signal 22>:\nAborted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::win32::from_wide(c.how));
    win32_test::TempFolder temp;
    const auto log_file = temp.path() / "Ravlo.log";
    // Seeds the log with one line so the test can check that the crash record is appended rather
    // than written over it.
    std::ofstream(log_file, std::ios::binary) << "[2025-03-07][09:05:02][INFO][ravlo] started\n";
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // The child is this test program, given the mode and the quoted log path.
    std::wstring command = L"\"" + std::wstring(exe) + L"\" " + c.how + L" \"" + log_file.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No handles are inherited, so the child reaches the log only through its path.
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    CloseHandle(process.hThread);
    // A child that hangs for a minute fails here.
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    // Any nonzero exit code passes; the exact code is not checked.
    EXPECT_NE(code, 0u);

    std::ifstream file(log_file, std::ios::binary);
    const std::string log(std::istreambuf_iterator<char>(file), {});
    // Appended after what the log held.
    EXPECT_EQ(log.rfind("[2025-03-07][09:05:02][INFO][ravlo] started\n[", 0), 0u) << log;
    EXPECT_NE(log.find(c.report), std::string::npos) << log;
  }
}

}  // namespace
