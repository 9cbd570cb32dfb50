// The folder dialog, shown for a waiting thread and cancelled by the user.
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "app_fixture.h"
#include "support/win32_import_hook.h"

extern "C" decltype(&::SHCreateItemFromParsingName) __imp_SHCreateItemFromParsingName;

namespace {

using win32_test::AppFixture;
using win32_test::wait_until;

// The visible dialog box among the thread's windows.
HWND dialog_of_thread(DWORD thread_id) {
  HWND found = nullptr;
  EnumThreadWindows(
      thread_id,
      [](HWND hwnd, LPARAM result) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        if (std::wstring(name) != L"#32770" || !IsWindowVisible(hwnd)) return TRUE;
        *reinterpret_cast<HWND*>(result) = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The start folder as the shell parses it, passed on to the shell.
std::wstring g_parsed_start;
decltype(&::SHCreateItemFromParsingName) g_parse_for_real = nullptr;
HRESULT WINAPI record_parsed_start(PCWSTR name, IBindCtx* context, REFIID id, void** item) {
  g_parsed_start = name;
  return g_parse_for_real(name, context, id, item);
}

TEST(Win32FolderDialog, CancelledItGivesNoFolder) {
  win32_test::ImportHook parse_hook(&__imp_SHCreateItemFromParsingName, &record_parsed_start);
  g_parse_for_real = parse_hook.original();
  AppFixture fixture;
  auto& app = fixture.app();
  EXPECT_FALSE(app.pick_folder("选择保存目录", "", "").ok()) << "the UI thread cannot wait for itself";

  const DWORD ui_thread = GetCurrentThreadId();
  std::optional<common::Result<std::optional<std::string>>> answer;
  std::thread picker([&] { answer = app.pick_folder("选择保存目录", "C:/windows\\system32", "settings"); });
  // The dialog runs its own loop on this thread; a helper presses Cancel.
  bool dialog_seen = false;
  std::thread canceller([&] {
    for (int i = 0; i < 1500; ++i) {
      if (HWND dialog = dialog_of_thread(ui_thread)) {
        dialog_seen = true;
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_TRUE(wait_until([&] { return answer.has_value(); }, std::chrono::seconds(40)));
  picker.join();
  canceller.join();
  EXPECT_TRUE(dialog_seen);
  // The shell parses only backslashes: the start folder typed with "/" is converted.
  EXPECT_EQ(g_parsed_start, L"C:\\windows\\system32");
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->ok()) << answer->error();
  EXPECT_FALSE(answer->value().has_value());
}

}  // namespace
