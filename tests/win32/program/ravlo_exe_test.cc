// ravlo.exe itself under Wine: the single instance, the tray icon and its
// menu, the one notification that recording cannot start (there is no
// Windows libobs here), the hand-over of a second start, and the way out
// through "退出".
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "common/path_text.h"
#include "desktop.h"
#include "manifest/folders.h"
#include "manifest/identity.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using win32_test::wait_until;

// What the program and the shell agree on: the callback message of the icon
// and the icon's id on the host window.
constexpr UINT kTrayCallbackMessage = WM_APP + 2;
constexpr UINT kTrayIconId = 1;
constexpr const wchar_t* kInstanceMutex = L"app.ravlo.recorder-sim";
constexpr const char* kStartFailure = "录制内核启动失败，无法录制：";
// Generous: Wine starts slowly on a loaded machine.
constexpr auto kLongWait = 60s;

fs::path program_path() { return platform::executable_path()->parent_path() / L"ravlo.exe"; }

// One started ravlo.exe; still running at the end of the test, it is killed.
class Program {
 public:
  Program() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command_line = L"\"" + program_path().wstring() + L"\"";
    started_ = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &info_) != FALSE;
  }
  ~Program() {
    if (!started_) return;
    if (running()) {
      TerminateProcess(info_.hProcess, 99);
      WaitForSingleObject(info_.hProcess, 10'000);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return started_; }
  DWORD pid() const { return info_.dwProcessId; }
  bool running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

  // The exit code once the process has ended within `limit`.
  std::optional<DWORD> exit_code_within(std::chrono::milliseconds limit) const {
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(info_.hProcess, &code)) return std::nullopt;
    return code;
  }

 private:
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

struct WindowSearch {
  DWORD pid = 0;
  std::wstring class_name;
  bool visible_only = false;
  HWND found = nullptr;
};

BOOL CALLBACK match_window(HWND hwnd, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  if (owner != search->pid || search->class_name != name) return TRUE;
  if (search->visible_only && !IsWindowVisible(hwnd)) return TRUE;
  search->found = hwnd;
  return FALSE;
}

HWND top_window_of(DWORD pid, const std::wstring& class_name, bool visible_only) {
  WindowSearch search{pid, class_name, visible_only, nullptr};
  EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The hidden window that owns the program's tray icon.
HWND tray_host_of(const Program& program) {
  HWND host = nullptr;
  wait_until([&] { return (host = top_window_of(program.pid(), L"RavloHost", false)) != nullptr; }, kLongWait);
  return host;
}

// Asks the shell about the icon without changing it: only an icon the shell
// holds can be modified.
bool shell_has_icon(HWND host) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = host;
  data.uID = kTrayIconId;
  data.uFlags = 0;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

bool instance_mutex_exists() {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, kInstanceMutex);
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

fs::path log_file() {
  return manifest::app_log_dir().value() / common::path_from_utf8(std::string(manifest::kIdentity.product_name) + ".log");
}

std::string read_log() {
  std::ifstream in(log_file(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A right click on the icon, as the shell reports it, opens the menu: the
// popup menu window of the program's UI thread. Returns that thread.
DWORD open_tray_menu(HWND host, DWORD pid) {
  PostMessageW(host, kTrayCallbackMessage, kTrayIconId, WM_RBUTTONUP);
  if (!wait_until([&] { return top_window_of(pid, L"#32768", true) != nullptr; }, kLongWait)) return 0;
  return GetWindowThreadProcessId(host, nullptr);
}

// Picks the menu's last item, "退出", with the keyboard.
void choose_last_menu_item(DWORD ui_thread) {
  for (WPARAM key : {VK_UP, VK_RETURN}) {
    PostThreadMessageW(ui_thread, WM_KEYDOWN, key, 0);
    PostThreadMessageW(ui_thread, WM_KEYUP, key, 0);
  }
}

class RavloExe : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(program_path())) << "ravlo.exe is built beside the tests";
    ASSERT_FALSE(instance_mutex_exists()) << "another Ravlo runs on this desktop";
    // A fresh log, so that each line counts for this run alone.
    std::error_code ignored;
    fs::remove_all(manifest::app_log_dir().value(), ignored);
  }

  // Waits until the program has told the user that it cannot record.
  static bool start_failure_shown() {
    return wait_until([] { return count_of(read_log(), kStartFailure) > 0; }, kLongWait);
  }
};

TEST_F(RavloExe, RunsInTheTrayWithoutRecordingAndQuitsFromTheMenu) {
  Program program;
  ASSERT_TRUE(program.started());
  HWND host = tray_host_of(program);
  ASSERT_NE(host, nullptr) << "no tray host window";
  EXPECT_TRUE(instance_mutex_exists());
  EXPECT_TRUE(wait_until([&] { return shell_has_icon(host); }, kLongWait)) << "the shell did not take the icon";

  // No Windows libobs here: the recording thread says so once and ends.
  ASSERT_TRUE(start_failure_shown()) << read_log();
  std::string log = read_log();
  EXPECT_EQ(count_of(log, kStartFailure), 1) << log;
  EXPECT_EQ(count_of(log, "托盘图标添加失败"), 0) << log;

  // The tray keeps answering: the menu opens and "退出" ends the program.
  const DWORD ui_thread = open_tray_menu(host, program.pid());
  ASSERT_NE(ui_thread, 0u) << "no menu after a right click";
  EXPECT_TRUE(program.running());
  choose_last_menu_item(ui_thread);
  EXPECT_EQ(program.exit_code_within(kLongWait), std::optional<DWORD>(0));
  EXPECT_FALSE(instance_mutex_exists()) << "the mutex goes with the program";
  EXPECT_EQ(count_of(read_log(), kStartFailure), 1) << "libobs is never restarted";
}

TEST_F(RavloExe, ASecondStartHandsOverAndEndsWhileTheFirstRunsOn) {
  Program first;
  ASSERT_TRUE(first.started());
  HWND host = tray_host_of(first);
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(start_failure_shown()) << read_log();

  const auto started = std::chrono::steady_clock::now();
  Program second;
  ASSERT_TRUE(second.started());
  // Exit code 0 only comes from a hand-over the first took within its wait.
  EXPECT_EQ(second.exit_code_within(kLongWait), std::optional<DWORD>(0));
  std::printf("the second start ended after %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                      .count()));

  // The first shows its settings for the hand-over (a page this build cannot
  // show) and runs on with its tray.
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(instance_mutex_exists());
  EXPECT_TRUE(shell_has_icon(host));
  const DWORD ui_thread = open_tray_menu(host, first.pid());
  ASSERT_NE(ui_thread, 0u) << "no menu after the hand-over";
  choose_last_menu_item(ui_thread);
  EXPECT_EQ(first.exit_code_within(kLongWait), std::optional<DWORD>(0));
  EXPECT_EQ(count_of(read_log(), kStartFailure), 1);
}

}  // namespace
