// The diagnostics export of the real program, started from its settings
// page with the keyboard: the archive lands on the Desktop and is shown
// selected through the desktop's file manager service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "common/path_text.h"
#include "config/config.h"
#include "screen.h"
#include "support/dbus_standins.h"
#include "support/program_run.h"

namespace shell_program {
namespace {

using namespace std::chrono_literals;
using testing_support::pump_until;

int run(const std::string& command) { return std::system(command.c_str()); }

TEST(ExportRevealTest, TheExportedArchiveIsShownSelectedInTheFileManager) {
  if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
  if (run("xdotool version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  const auto home = std::filesystem::temp_directory_path() / ("ravlo-export-reveal-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  testing_support::FileManagerService file_manager;
  ASSERT_TRUE(pump_until([&] { return file_manager.owned(); }, 10s));
  Screen screen;
  ASSERT_TRUE(screen.open());
  {
    test_support::ProgramSandbox program(home);
    program.while_waiting(testing_support::pump_pending);
    const auto desktop = home / "Desktop";
    std::filesystem::create_directories(desktop);
    config::Config settings = config::builtin_config(home / "Videos", home);
    settings.autostart = false;
    // A save folder nobody can write to: checking it is the last thing the
    // page does at start, and it leaves a line in the log.
    settings.out_dir = "/proc";
    std::ofstream(program.config_file()) << config::config_to_pretty_json(settings).value();
    const pid_t pid = program.launch({}, {{"HOME", common::path_to_utf8(home)}});
    ASSERT_GT(pid, 0);

    std::optional<XWindowInfo> window;
    ASSERT_TRUE(pump_until(
        [&] {
          window = screen.find("Ravlo 设置");
          return window && window->viewable;
        },
        30s))
        << "the settings window never showed; log:\n"
        << program.log_text();
    ASSERT_TRUE(pump_until([&] { return program.log_contains("保存目录不可写 /proc"); }, 30s))
        << "the page never finished its start; log:\n"
        << program.log_text();
    // Going backwards from the top of the page reaches its last control, the export button.
    const std::string xid = std::to_string(window->id);
    // Keys go to the focused window: GTK ignores keys sent to a window directly.
    EXPECT_EQ(run("xdotool windowactivate --sync " + xid + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(run("xdotool key --clearmodifiers shift+Tab"), 0);
    EXPECT_EQ(run("xdotool key --clearmodifiers Return"), 0);

    ASSERT_TRUE(pump_until([&] { return !file_manager.requests.empty(); }, 30s))
        << "the file manager was never asked; log:\n"
        << program.log_text();
    const auto& request = file_manager.requests.front();
    EXPECT_EQ(request.method, "ShowItems");
    ASSERT_EQ(request.uris.size(), 1u);
    const std::string prefix = "file://" + desktop.string() + "/Ravlo-logs-";
    EXPECT_EQ(request.uris[0].rfind(prefix, 0), 0u) << request.uris[0];
    GFile* file = g_file_new_for_uri(request.uris[0].c_str());
    char* shown = g_file_get_path(file);
    g_object_unref(file);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file(shown)) << shown;
    EXPECT_EQ(common::path_from_utf8(shown).extension(), ".zip");
    g_free(shown);
    EXPECT_FALSE(program.wait_exit(pid, 100ms).has_value());
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

}  // namespace
}  // namespace shell_program
