// The Run value and the Startup-folder shortcut in the run's private prefix.
#include <windows.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "platform/platform.h"
#include "platform/win32/shortcut.h"

namespace {

namespace fs = std::filesystem;

// The per-user Run key, read and cleaned under HKEY_CURRENT_USER.
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Reads the Ravlo value only as REG_SZ; size is in bytes. Returns nullopt if the value is absent,
// of another type or cannot be read.
std::optional<std::wstring> run_value() {
  wchar_t data[1024] = {};
  DWORD size = sizeof(data);
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Ravlo", RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

struct Shortcut {
  std::wstring target;
  std::wstring arguments;
};

// Reads a .lnk back through the shell.
std::optional<Shortcut> read_shortcut(const fs::path& path) {
  // COM must be initialised on this thread before the shell-link object can be created.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return std::nullopt;
  }
  std::optional<Shortcut> result;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t target[MAX_PATH] = {};
    wchar_t arguments[1024] = {};
    // Load, GetPath and GetArguments must all succeed; otherwise the result stays empty.
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ)) && SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, 0)) &&
        SUCCEEDED(link->GetArguments(arguments, 1024))) {
      result = Shortcut{target, arguments};
    }
    file->Release();
  }
  link->Release();
  return result;
}

class Autostart : public testing::Test {
 protected:
  // Tests run against the real per-user places. The Startup folder is created so writes can
  // succeed, and leftovers from an earlier run are removed before logging is captured.
  void SetUp() override {
    places = platform::default_autostart_places();
    shortcut = platform::startup_shortcut_path(places);
    ASSERT_FALSE(places.config_home.empty()) << "APPDATA is not set";
    fs::create_directories(shortcut.parent_path());
    clean();
    common::set_log_sink([this](common::LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex);
      // Each captured line is "LEVEL target message"; any level other than Info or Warn is written
      // as ERROR.
      lines.push_back(std::string(level == common::LogLevel::Info ? "INFO " : level == common::LogLevel::Warn ? "WARN " : "ERROR ") +
                      std::string(target) + " " + std::string(message));
    });
  }
  void TearDown() override {
    common::set_log_sink({});
    clean();
  }
  // Missing values and files are ignored. remove_all also clears a directory left at the shortcut
  // path.
  void clean() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Ravlo");
    std::error_code ignored;
    fs::remove_all(shortcut, ignored);
  }

  platform::AutostartPlaces places;
  fs::path shortcut;
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(Autostart, ShortcutLivesInTheRoamingStartupFolder) {
  wchar_t appdata[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(shortcut.wstring(),
            std::wstring(appdata, length) + L"\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Ravlo.lnk");
  // With no config home, the shortcut path is the relative Startup path alone.
  platform::AutostartPlaces unset = places;
  unset.config_home.clear();
  EXPECT_EQ(platform::startup_shortcut_path(unset).wstring(),
            L"Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Ravlo.lnk");
}

TEST_F(Autostart, TurningOnWritesTheRunValueAndRemovesTheShortcut) {
  // Starting from a shortcut makes StartupFolder the mode before the switch.
  ASSERT_TRUE(platform::win32::write_shortcut(shortcut, places.program, "--autostart").ok());
  ASSERT_EQ(platform::autostart_mode(places), platform::AutostartMode::StartupFolder);

  const auto mode = platform::apply_autostart(places, true);
  ASSERT_TRUE(mode.ok()) << mode.error();
  EXPECT_EQ(*mode, platform::AutostartMode::Registry);
  // Turning on writes the quoted program path followed by --autostart, removes the shortcut, and
  // logs exactly one Info line.
  EXPECT_EQ(run_value(), L"\"" + places.program.wstring() + L"\" --autostart");
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_EQ(platform::autostart_mode(places), platform::AutostartMode::Registry);
  EXPECT_EQ(lines, std::vector<std::string>{"INFO ravlo 开机自启：Registry"});

  // Turning off removes the Run value, leaving the mode Off.
  const auto off = platform::apply_autostart(places, false);
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_EQ(*off, platform::AutostartMode::Off);
  EXPECT_FALSE(run_value().has_value());
  EXPECT_EQ(platform::autostart_mode(places), platform::AutostartMode::Off);
}

TEST_F(Autostart, ShortcutRoundTripsTargetAndArgument) {
  ASSERT_TRUE(platform::win32::write_shortcut(shortcut, places.program, "--autostart").ok());
  const auto read = read_shortcut(shortcut);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->arguments, L"--autostart");
  // Only the file name is compared, because the shell may give back the target path in another
  // form.
  EXPECT_EQ(fs::path(std::wstring(read->target)).filename(), places.program.filename());
  // Written again over itself.
  EXPECT_TRUE(platform::win32::write_shortcut(shortcut, places.program, "--autostart").ok());

  const auto off = platform::apply_autostart(places, false);
  ASSERT_TRUE(off.ok()) << off.error();
  // Turning off also removes a shortcut, and doing it again when nothing is left still succeeds.
  EXPECT_FALSE(fs::exists(shortcut));
  // Nothing left to remove is no failure.
  EXPECT_TRUE(platform::win32::remove_shortcut(shortcut).ok());
  EXPECT_TRUE(platform::apply_autostart(places, false).ok());
}

TEST_F(Autostart, AFolderNamedLikeTheShortcutCountsAndCannotBeRemoved) {
  // A directory at the shortcut path still counts as StartupFolder mode, but turning off cannot
  // remove it.
  fs::create_directories(shortcut);
  EXPECT_EQ(platform::autostart_mode(places), platform::AutostartMode::StartupFolder);
  const auto off = platform::apply_autostart(places, false);
  ASSERT_FALSE(off.ok());
  // A file error: the system's message and the decimal code.
  EXPECT_NE(off.error().find(" ("), std::string::npos) << off.error();
  EXPECT_EQ(off.error().back(), ')');
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ERROR ravlo 开机自启设置失败（on=false）：" + off.error());
}

TEST_F(Autostart, WritingIntoAMissingFolderFailsWithTheHresult) {
  const fs::path nowhere = shortcut.parent_path() / L"missing folder" / L"Ravlo.lnk";
  const common::Status status = platform::win32::write_shortcut(nowhere, places.program, "--autostart");
  ASSERT_FALSE(status.ok());
  // A failing HRESULT has its top bit set, so its hex form starts with 0x8. No file may be left
  // behind.
  EXPECT_NE(status.error().find("(0x8"), std::string::npos) << status.error();
  EXPECT_FALSE(fs::exists(nowhere));
}

}  // namespace
