// The real program's settings page in WebKitGTK, through the real page bridge
// and under the program's content security policy: it reads the settings and
// shows itself.
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "support/program_run.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;

bool xdotool_finds_a_window(const std::string& arguments) {
  const int status = std::system(("xdotool search " + arguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SettingsWindowTest, PageReadsTheSettingsAndShowsItself) {
  if (!std::getenv("RAVLO_TEST_ENV")) GTEST_SKIP() << "needs scripts/testenv.sh";
  if (std::system("xdotool version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  test_support::TempFolder folder("ravlo-settings-window");
  test_support::ProgramSandbox program(folder.path() / "program");

  // A first start: no settings file yet.
  const pid_t ravlo = program.launch({}, {{"HOME", common::path_to_utf8(program.root())}});
  ASSERT_GT(ravlo, 0);

  // The window becomes visible, by the page itself or by the shell's fallback
  // on a slow machine, and the page read the settings through the bridge.
  EXPECT_TRUE(test_support::wait_until(60s, [&] {
    return xdotool_finds_a_window("--onlyvisible --pid " + std::to_string(ravlo));
  }));
  EXPECT_TRUE(test_support::wait_until(60s, [&] { return program.log_contains("settings 页面调用 get_config"); }))
      << program.log_text();
  EXPECT_TRUE(program.log_contains("启动，参数")) << program.log_text();
}

}  // namespace
