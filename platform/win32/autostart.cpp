// Autostart on Windows: the current user's Run value first, a shortcut in the
// Startup folder as the fallback.
#include <windows.h>

#include <memory>

#include <fmt/format.h>

#include "platform/platform.h"
#include "platform/win32/errors.h"
#include "platform/win32/shortcut.h"
#include "platform/win32/wide.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// The per-user Run key; the value named kValueName holds the full command line.
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Ravlo";
// Follows the quoted program path in both the Run value and the shortcut.
constexpr const char* kAutostartArgument = "--autostart";
// Relative; startup_shortcut_path puts it under config_home.
constexpr const char* kStartupShortcut = "Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Ravlo.lnk";

// The LSTATUS is wrapped as an HRESULT, and windows_error_text unwraps it again to look up the
// system message.
std::string registry_error(LSTATUS status) { return win32::windows_error_text(HRESULT_FROM_WIN32(status)); }

class WindowsAutostartWays final : public AutostartWays {
 public:
  explicit WindowsAutostartWays(AutostartPlaces places) : places_(std::move(places)) {}

  common::Result<bool> primary_enabled() override {
    // RRF_RT_ANY with no buffers only asks whether a value of any type exists. Only a missing
    // value reads as false; any other failure is an error.
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_ANY, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) return true;
    if (status == ERROR_FILE_NOT_FOUND) return false;
    return common::error(registry_error(status));
  }

  common::Status enable_primary() override {
    // An unknown program path fails here, before the registry is touched.
    if (places_.program.empty()) return common::error(win32::file_error_text(ERROR_FILE_NOT_FOUND));
    const std::wstring command =
        win32::to_wide(fmt::format("\"{}\" {}", common::path_to_utf8(places_.program), kAutostartArgument));
    const LSTATUS status =
        RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, REG_SZ, command.c_str(),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return common::error(registry_error(status));
    return {};
  }

  common::Status disable_primary() override {
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
    // An absent value counts as disabled, so disabling twice succeeds.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
    return common::error(registry_error(status));
  }

  bool fallback_exists() override {
    // Anything at the path counts, even a folder. If the attributes cannot be read for any reason,
    // it reads as absent.
    return GetFileAttributesW(win32::to_wide(common::path_to_utf8(startup_shortcut_path(places_))).c_str()) !=
           INVALID_FILE_ATTRIBUTES;
  }

  common::Status write_fallback() override { return win32::write_shortcut(startup_shortcut_path(places_), places_.program, kAutostartArgument); }

  common::Status remove_fallback() override { return win32::remove_shortcut(startup_shortcut_path(places_)); }

  std::string fallback_warning(const std::string& primary_error) const override {
    return fmt::format("写注册表自启失败：{}，改用启动文件夹", primary_error);
  }

  std::string both_failed(const std::string& primary_error, const std::string& fallback_error) const override {
    return fmt::format("注册表：{}；启动文件夹：{}", primary_error, fallback_error);
  }

 private:
  AutostartPlaces places_;
};

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  // The first call with no buffer returns the size needed, including the NUL, or 0 when the
  // variable is not set.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  // The second call returns the length without the NUL. A value that grew between the calls makes
  // the length reach the size and gives nullopt.
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return value;
}

}  // namespace

AutostartPlaces default_autostart_places() {
  AutostartPlaces places;
  if (auto appdata = environment_variable(L"APPDATA")) places.config_home = common::path_from_utf8(win32::from_wide(*appdata));
  // Empty when the executable path is unknown; enable_primary then refuses.
  places.program = executable_path().value_or(fs::path());
  return places;
}

// Windows has no entry file, so the path is always empty.
fs::path autostart_entry_path(const AutostartPlaces&) { return {}; }

fs::path startup_shortcut_path(const AutostartPlaces& places) {
  // With APPDATA unset the path stays relative, as the system would read it.
  return places.config_home / common::path_from_utf8(kStartupShortcut);
}

std::unique_ptr<AutostartWays> autostart_ways(const AutostartPlaces& places) {
  // Each call makes a new object with its own copy of places.
  return std::make_unique<WindowsAutostartWays>(places);
}

std::string autostart_failure_text(const std::string& error) {
  return fmt::format("开机自启设置失败，其他设置已保存。请在火绒、360 等安全软件里放行 Ravlo 后重试。（{}）", error);
}

}  // namespace platform
