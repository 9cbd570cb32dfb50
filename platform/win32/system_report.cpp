// The system lines of the diagnostics archive's report on Windows: the
// version, the display adapters and whether we run with administrator rights.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// RtlGetVersion tells the real version; GetVersionEx answers what the
// manifest claims.
std::string os_line() {
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get_version =
      ntdll != nullptr ? reinterpret_cast<RtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                       : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (get_version == nullptr || get_version(&info) != 0) return "unknown";
  return fmt::format("Windows {}.{}.{}", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

std::string gpu_line() {
  std::vector<std::string> adapters;
  DISPLAY_DEVICEW device{};
  device.cb = sizeof(device);
  for (DWORD index = 0; EnumDisplayDevicesW(nullptr, index, &device, 0); ++index) {
    const std::string name = win32::from_wide(device.DeviceString);
    if (!name.empty() && std::find(adapters.begin(), adapters.end(), name) == adapters.end()) adapters.push_back(name);
    device = DISPLAY_DEVICEW{};
    device.cb = sizeof(device);
  }
  return adapters.empty() ? std::string("none") : fmt::format("{}", fmt::join(adapters, "; "));
}

}  // namespace

std::vector<std::string> system_report_lines() {
  return {
      fmt::format("OS: {}", os_line()),
      fmt::format("GPU: {}", gpu_line()),
      fmt::format("Root: {}", IsUserAnAdmin() ? "True" : "False"),
  };
}

}  // namespace platform
