// Window and monitor handles as the platform layer's plain numbers.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/common/types.h"

namespace platform::win32 {

inline WindowHandle handle_of(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }
inline HWND hwnd_of(WindowHandle window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }
inline MonitorHandle handle_of(HMONITOR monitor) { return reinterpret_cast<std::uintptr_t>(monitor); }

}  // namespace platform::win32
