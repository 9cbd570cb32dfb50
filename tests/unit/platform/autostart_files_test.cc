/*
 * Checks the text helpers that set up autostart on Linux: quoting a program path for a desktop
 * entry's Exec line and for a unit's ExecStart line, building both file texts, and reading whether
 * a desktop entry has been switched off. It also checks installed_program, which maps the path of
 * the running binary to the file that now sits at that path. Only installed_program touches the
 * file system, in a temp folder named after the process id.
 */
#include "platform/linux/autostart_files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/path_text.h"

namespace {

namespace fs = std::filesystem;

TEST(AutostartFiles, DesktopExecQuoting) {
  struct Case {
    const char* program;
    const char* value;
  };
  const Case cases[] = {
      {"/usr/bin/ravlo", R"("/usr/bin/ravlo")"},
      {"/opt/My Apps/ravlo", R"("/opt/My Apps/ravlo")"},
      {"/opt/100%/ravlo", R"("/opt/100%%/ravlo")"},
      {"/opt/$HOME/`x`/\"q\"", R"("/opt/\\$HOME/\\`x\\`/\\"q\\"")"},
      // A literal backslash takes four in the file.
      {"/opt/a\\b", R"("/opt/a\\\\b")"},
      {"/opt/line\nbreak", R"("/opt/line\nbreak")"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::desktop_exec_quote(c.program), c.value) << c.program;
}

TEST(AutostartFiles, SystemdExecQuoting) {
  struct Case {
    const char* program;
    const char* value;
  };
  // Unit quoting doubles both % and $. It escapes a backslash or a quote only once.
  const Case cases[] = {
      {"/usr/bin/ravlo", R"("/usr/bin/ravlo")"},
      {"/opt/My Apps/ravlo", R"("/opt/My Apps/ravlo")"},
      {"/opt/100%/$x", R"("/opt/100%%/$$x")"},
      {"/opt/a\\b\"c", R"("/opt/a\\b\"c")"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::systemd_exec_quote(c.program), c.value) << c.program;
}

TEST(AutostartFiles, EntriesStartTheProgramWithAutostart) {
  const std::string entry = platform::autostart_entry_text("/opt/ravlo/ravlo");
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
  // The quoted path is followed by --autostart, so the program can tell it was started at login.
  EXPECT_NE(entry.find("\nExec=\"/opt/ravlo/ravlo\" --autostart\n"), std::string::npos);
  EXPECT_TRUE(platform::autostart_entry_enabled(entry));

  const std::string unit = platform::autostart_unit_text("/opt/ravlo/ravlo");
  EXPECT_NE(unit.find("\nExecStart=\"/opt/ravlo/ravlo\" --autostart\n"), std::string::npos);
  EXPECT_NE(unit.find("\nWantedBy=graphical-session.target\n"), std::string::npos);
}

TEST(AutostartFiles, EntrySwitchedOffByTheDesktop) {
  struct Case {
    const char* text;
    bool enabled;
  };
  // Hidden=true or an enabled key set to false switches the entry off. Spaces around "=" and a
  // CRLF ending are accepted. Comment lines are ignored, and so are keys in any group after
  // [Desktop Entry].
  const Case cases[] = {
      {"[Desktop Entry]\nExec=x\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\n# Hidden=true\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Action y]\nHidden=true\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::autostart_entry_enabled(c.text), c.enabled) << c.text;
}

TEST(AutostartFiles, ProgramOfAReplacedBinaryIsTheFileNowAtItsPath) {
  // The process id in the folder name keeps test runs on the same machine apart.
  const fs::path folder = fs::temp_directory_path() / ("ravlo-installed-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path program = folder / "ravlo";
  std::ofstream(program) << "new build";

  EXPECT_EQ(platform::installed_program(common::path_to_utf8(program)), program);
  // A " (deleted)" suffix is stripped when a file exists at the remaining path, so autostart
  // points at the new binary.
  EXPECT_EQ(platform::installed_program(common::path_to_utf8(program) + " (deleted)"), program) << "upgraded while running";
  // An empty path means there is nothing to start: no file at the path, a folder, or an empty
  // input.
  EXPECT_EQ(platform::installed_program(common::path_to_utf8(folder / "gone") + " (deleted)"), fs::path())
      << "nothing left to start";
  EXPECT_EQ(platform::installed_program(common::path_to_utf8(folder)), fs::path()) << "a folder is no program";
  EXPECT_EQ(platform::installed_program(""), fs::path());
  fs::remove_all(folder);
}

}  // namespace
