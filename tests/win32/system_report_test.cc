// The Windows lines of the diagnostics report, read from the system the way
// the report's reader expects them.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// The per-user registry keys the report reads; only the "Ravlo" value in each is written and
// removed here.
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApprovedKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Each removal ignores failure, so clearing entries that are already absent does no harm.
void remove_autostart_entries() {
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Ravlo");
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, L"Ravlo");
  std::error_code ignored;
  fs::remove(platform::startup_shortcut_path(), ignored);
}

// Clearing in both the constructor and the destructor means each test starts without entries, even
// after an aborted run, and leaves none behind.
class SystemReportTest : public ::testing::Test {
 protected:
  SystemReportTest() { remove_autostart_entries(); }
  ~SystemReportTest() override { remove_autostart_entries(); }
};

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

TEST_F(SystemReportTest, MissingAutostartEntriesReadAsErrorsInTheirLines) {
  const auto lines = platform::system_report_lines();
  ASSERT_EQ(lines.size(), 7u);
  // The seven lines come in this fixed order, and the index into this array is the index of the
  // line.
  const char* names[] = {"OS: ", "GPU: ", "Antivirus: ", "Admin: ", "HKCU Run: ", "StartupApproved: ", "Startup lnk: "};
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(starts_with(lines[i], names[i])) << lines[i];
  // Wine's WMI knows the system and the graphics card.
  EXPECT_FALSE(starts_with(lines[0], "OS: error: ")) << lines[0];
  EXPECT_NE(lines[0].find(" build "), std::string::npos) << lines[0];
  EXPECT_FALSE(starts_with(lines[1], "GPU: error: ")) << lines[1];
  EXPECT_TRUE(lines[3] == "Admin: True" || lines[3] == "Admin: False") << lines[3];
  // With the entries removed, both registry lines hold error text with the system code, while the
  // shortcut line reads False instead of an error.
  EXPECT_TRUE(starts_with(lines[4], "HKCU Run: error: ")) << lines[4];
  EXPECT_NE(lines[4].find("(0x80070002)"), std::string::npos) << lines[4];
  EXPECT_TRUE(starts_with(lines[5], "StartupApproved: error: ")) << lines[5];
  EXPECT_EQ(lines[6], "Startup lnk: False");
}

TEST_F(SystemReportTest, AutostartEntriesAreShownAsStored) {
  const std::wstring command = L"\"C:\\游戏\\Ravlo\\ravlo.exe\" --autostart";
  // The size is in bytes and includes the terminating null: (length + 1) * 2.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Ravlo", REG_SZ, command.c_str(),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  // The bytes are written as given and read back as upper-case hex pairs joined by hyphens, the
  // last one as "AB".
  const unsigned char approved[12] = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kApprovedKey, L"Ravlo", REG_BINARY, approved, sizeof(approved)),
            ERROR_SUCCESS);
  fs::create_directories(platform::startup_shortcut_path().parent_path());
  // An empty file is enough, since the report only says whether the shortcut exists.
  std::ofstream(platform::startup_shortcut_path()) << "";

  const auto lines = platform::system_report_lines();
  ASSERT_EQ(lines.size(), 7u);
  // The stored command comes back unchanged, quotes and Chinese folder included.
  EXPECT_EQ(lines[4], "HKCU Run: \"C:\\游戏\\Ravlo\\ravlo.exe\" --autostart");
  EXPECT_EQ(lines[5], "StartupApproved: 02-00-00-00-00-00-00-00-00-00-00-AB");
  EXPECT_EQ(lines[6], "Startup lnk: True");
}

}  // namespace
