// One instance per user: a later launch (a second process) hands its
// arguments and working folder over by WM_COPYDATA and ends.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "desktop.h"
#include "framework/win32/single_instance.h"
#include "common/path_text.h"
#include "platform/win32/wide.h"
#include "temp_folder.h"

namespace {

using framework::HandOver;
using framework::win32::SingleInstance;
using win32_test::wait_until;

// The process id keeps the names of parallel test runs apart, so each run claims its own
// identifier.
std::string test_identifier(const char* what) {
  return fmt::format("app.ravlo.test.{}.{}", what, GetCurrentProcessId());
}

// Starts this test program as a later launch and returns its exit code.
int later_launch(const std::string& identifier, int wait_ms, const std::wstring& extra,
                 const std::filesystem::path& cwd) {
  // The command line follows main's --hand-over form: identifier, wait in milliseconds, then the
  // extra arguments, which are handed over as they stand.
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --hand-over " + platform::win32::to_wide(identifier) +
                        L" " + std::to_wstring(wait_ms) + L" " + extra;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The child starts in cwd, and that folder is what it hands over as its working folder.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &startup,
                      &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  // The hand-over needs this thread's messages while the other one waits.
  const bool ended = wait_until([&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; },
                                std::chrono::seconds(60));
  // The result is -1 when the child cannot be started, and 99 when it has not ended within 60
  // seconds.
  DWORD code = 99;
  if (ended) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

TEST(Win32SingleInstance, ALaterLaunchHandsItsArgumentsAndFolderToTheFirst) {
  const std::string identifier = test_identifier("handover");
  std::vector<HandOver> received;
  // Only the first claim gets a callback, and it collects each hand-over this process receives.
  auto first = SingleInstance::claim(identifier, HandOver{{"ravlo.exe"}, ""},
                                     [&](HandOver hand_over) { received.push_back(std::move(hand_over)); },
                                     std::chrono::seconds(1));
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first.value()->role(), SingleInstance::Role::First);
  // The first instance owns a message-only window whose class and title are the identifier with
  // "-sic" and "-siw" appended.
  EXPECT_NE(FindWindowExW(HWND_MESSAGE, nullptr, platform::win32::to_wide(identifier + "-sic").c_str(),
                          platform::win32::to_wide(identifier + "-siw").c_str()),
            nullptr);

  win32_test::TempFolder temp;
  // A folder name with non-ASCII characters and a blank checks that the working folder survives
  // the trip.
  const auto folder = temp.path() / common::path_from_utf8("视频 文件夹");
  std::filesystem::create_directories(folder);
  EXPECT_EQ(later_launch(identifier, 10'000, L"--autostart \"第二 个\"", folder), 0);
  ASSERT_EQ(received.size(), 1u);
  const auto& args = received[0].args;
  // The list is the later launch's whole command line: exe, --hand-over, identifier, wait, then
  // "--autostart" and the quoted "第二 个" as a single argument at index 5.
  ASSERT_GE(args.size(), 6u);
  EXPECT_EQ(args[4], "--autostart");
  EXPECT_EQ(args[5], "第二 个");
  // The folders are compared with equivalent rather than as text, since the same folder can be
  // spelled differently.
  EXPECT_TRUE(std::filesystem::equivalent(common::path_from_utf8(received[0].cwd), folder)) << received[0].cwd;

  // The name is free again once the first instance is gone.
  first.value().reset();
  // Exit code 2 means the later launch found no running instance.
  EXPECT_EQ(later_launch(identifier, 1'000, L"", temp.path()), 2);
}

TEST(Win32SingleInstance, ALaterLaunchThatNobodyAnswersFails) {
  // The mutex is held but no window takes the hand-over (a hung or
  // half-started instance): the later launch gives up after its wait.
  const std::string identifier = test_identifier("silent");
  // Only the "-sim" mutex exists and no window, so the later launch sees an instance but has
  // nobody to send to; exit code 1 means the hand-over failed.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, platform::win32::to_wide(identifier + "-sim").c_str());
  ASSERT_NE(mutex, nullptr);
  win32_test::TempFolder temp;
  EXPECT_EQ(later_launch(identifier, 1'000, L"", temp.path()), 1);
  CloseHandle(mutex);
}

TEST(Win32SingleInstance, RefusesWhatIsNotAHandOverFromAWindowOfThisUser) {
  const std::string identifier = test_identifier("refuse");
  int taken = 0;
  auto first = SingleInstance::claim(identifier, HandOver{}, [&](HandOver) { ++taken; }, std::chrono::seconds(1));
  ASSERT_TRUE(first.ok());
  HWND target = first.value()->window();
  ASSERT_NE(target, nullptr);
  win32_test::TestWindow sender(win32_test::TestWindow::Options{.show = SW_HIDE});
  // A window destroyed at once leaves a handle that names no window.
  HWND gone = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  DestroyWindow(gone);

  const std::string good = framework::win32::hand_over_message(HandOver{{"ravlo.exe", "--autostart"}, "C:\\"});
  struct Case {
    const char* what;
    HWND from;
    ULONG_PTR tag;
    std::string text;
    bool taken;
  };
  // Only the first case may be taken: a missing or dead sender, another dwData tag, malformed
  // JSON, or JSON without the folder must each be answered with something other than TRUE and
  // never reach the callback.
  const Case cases[] = {
      {"a hand-over", sender.hwnd(), framework::win32::kHandOverTag, good, true},
      {"no sender", nullptr, framework::win32::kHandOverTag, good, false},
      {"a sender that is gone", gone, framework::win32::kHandOverTag, good, false},
      {"another tag", sender.hwnd(), 7, good, false},
      {"not JSON", sender.hwnd(), framework::win32::kHandOverTag, "{\"args\":", false},
      {"no folder", sender.hwnd(), framework::win32::kHandOverTag, "{\"args\":[]}", false},
  };
  for (const auto& c : cases) {
    COPYDATASTRUCT data{};
    data.dwData = c.tag;
    data.cbData = static_cast<DWORD>(c.text.size());
    // The payload is sent without a terminating NUL; cbData counts only the text's bytes.
    data.lpData = const_cast<char*>(c.text.data());
    const int before = taken;
    const LRESULT answer =
        SendMessageW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(c.from), reinterpret_cast<LPARAM>(&data));
    EXPECT_EQ(answer == TRUE, c.taken) << c.what;
    EXPECT_EQ(taken - before, c.taken ? 1 : 0) << c.what;
  }
}

}  // namespace
