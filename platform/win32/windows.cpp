// Top-level windows through EnumWindows, read into the shared filter.
#include <windows.h>
#include <dwmapi.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// Units per text buffer, NUL included; a longer title or class name comes back cut short by
// GetWindowTextW or GetClassNameW.
constexpr int kTextUnits = 256;

std::string window_text(HWND window) {
  wchar_t buffer[kTextUnits] = {};
  // The return value is ignored: the buffer starts zeroed, so a failed call reads as an empty
  // title.
  GetWindowTextW(window, buffer, kTextUnits);
  return win32::from_wide_buffer(buffer, kTextUnits);
}

// What the filter needs, each failing call read as its neutral value.
WindowFacts read_facts(HWND window) {
  WindowFacts facts;
  facts.handle = win32::handle_of(window);
  facts.visible = IsWindowVisible(window) != FALSE;
  facts.has_owner = GetWindow(window, GW_OWNER) != nullptr;
  facts.tool_window = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
  // A query that fails (Wine has none) leaves 0: not cloaked.
  DWORD cloaked = 0;
  (void)DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof(cloaked));
  facts.cloaked = cloaked != 0;
  wchar_t title[kTextUnits] = {};
  // Only a positive length replaces the default title; zero stands for no text or a failed call
  // alike.
  const int length = GetWindowTextW(window, title, kTextUnits);
  if (length > 0) facts.title = win32::from_wide_buffer(title, kTextUnits);
  RECT rect{};
  if (GetWindowRect(window, &rect)) {
    facts.left = rect.left;
    facts.top = rect.top;
    facts.right = rect.right;
    facts.bottom = rect.bottom;
  }
  DWORD pid = 0;
  // pid stays 0 when the call fails, and that 0 goes to the filter as it is.
  GetWindowThreadProcessId(window, &pid);
  facts.pid = static_cast<std::uint32_t>(pid);
  return facts;
}

BOOL CALLBACK collect_window(HWND window, LPARAM list) {
  // The LPARAM is the address of list_top_windows's vector; returning TRUE keeps EnumWindows going
  // through every window, so the filter alone decides what is kept.
  top_window_filter(read_facts(window), *reinterpret_cast<std::vector<WindowEntry>*>(list));
  return TRUE;
}

}  // namespace

std::vector<WindowEntry> list_top_windows() {
  std::vector<WindowEntry> list;
  // A failed enumeration keeps what it gathered.
  EnumWindows(collect_window, reinterpret_cast<LPARAM>(&list));
  return list;
}

std::optional<WindowHandle> foreground_window() {
  HWND window = GetForegroundWindow();
  // A minimised foreground window counts as no foreground window.
  if (window == nullptr || IsIconic(window)) return std::nullopt;
  return win32::handle_of(window);
}

std::optional<std::string> obs_window_id(WindowHandle handle) {
  HWND window = win32::hwnd_of(handle);
  if (!IsWindow(window)) return std::nullopt;
  const std::string title = window_text(window);
  wchar_t class_name[kTextUnits] = {};
  GetClassNameW(window, class_name, kTextUnits);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // A zero pid is refused before the snapshot, so it is never matched against an entry.
  if (pid == 0) return std::nullopt;
  // The executable name comes from a full process snapshot matched by pid; a failed snapshot or no
  // matching entry yields none.
  auto processes = snapshot_processes();
  if (!processes.ok()) return std::nullopt;
  const auto process = std::find_if(processes->begin(), processes->end(),
                                    [&](const ProcessEntry& entry) { return entry.pid == pid; });
  if (process == processes->end()) return std::nullopt;
  return window_identity_string(title, win32::from_wide_buffer(class_name, kTextUnits), process->exe);
}

}  // namespace platform
