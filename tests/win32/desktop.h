// Windows that the Win32 tests create on the Wine desktop, and waiting for
// what the desktop does with them.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/common/types.h"

namespace win32_test {

// Pumps this thread's messages until `done` holds or `limit` has passed.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

// A top-level window of the test, destroyed with the object.
class TestWindow {
 public:
  struct Options {
    std::wstring title = L"Ravlo test window";
    int x = 100;
    int y = 100;
    int width = 400;
    int height = 300;
    DWORD ex_style = 0;
    HWND owner = nullptr;
    int show = SW_SHOWNORMAL;  // SW_HIDE for a hidden window
  };

  explicit TestWindow(const Options& options);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  platform::WindowHandle handle() const;

 private:
  HWND hwnd_ = nullptr;
};

// The class name every TestWindow has.
inline constexpr const wchar_t* kTestWindowClass = L"RavloTestWindow";

// This test program's file name without folder, as Toolhelp reports it.
std::string own_exe_name();

}  // namespace win32_test
