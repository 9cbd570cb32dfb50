/*
 * Builds plain top-level test windows and lets tests wait on what the desktop does by pumping this
 * thread's messages between polls. All windows share one class, registered on first construction.
 * The constructor and destructor both pump, so creation and destruction messages are handled
 * before they return.
 */
#include "desktop.h"

#include <thread>

#include "common/path_text.h"

namespace win32_test {

namespace {

void register_class() {
  // The static initialiser registers the class once per process; a failed registration is not
  // retried and shows only as CreateWindowExW returning null.
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kTestWindowClass;
    return RegisterClassW(&window_class) != 0;
  }();
  (void)registered;
}

void pump() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

// The condition is checked right after each pump, so a state set by a message just dispatched is
// seen at once; with 20 ms sleeps the wait can overrun limit by about one sleep.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TestWindow::TestWindow(const Options& options) {
  register_class();
  hwnd_ = CreateWindowExW(options.ex_style, kTestWindowClass, options.title.c_str(), WS_OVERLAPPEDWINDOW, options.x,
                          options.y, options.width, options.height, options.owner, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  if (hwnd_ != nullptr && options.show != SW_HIDE) ShowWindow(hwnd_, options.show);
  pump();
}

TestWindow::~TestWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  pump();
}

platform::WindowHandle TestWindow::handle() const { return reinterpret_cast<std::uintptr_t>(hwnd_); }

std::string own_exe_name() {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // Uses the returned length rather than the terminator, since the name may be cut at MAX_PATH.
  const std::filesystem::path path(std::wstring(buffer, length));
  return common::path_to_utf8(path.filename());
}

}  // namespace win32_test
