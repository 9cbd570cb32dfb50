// The settings page's program picker over the real process snapshot and
// window list: a game whose window never set _NET_WM_PID (a bare Xlib
// program) is offered by its executable name.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "engine/game_window.h"
#include "main/commands/commands.h"
#include "platform/platform.h"
#include "unit/commands/fake_context.h"

namespace ravlo::test {
namespace {

TEST(ProgramPickerTest, OffersTheProgramOfABareXlibWindow) {
  if (!std::getenv("RAVLO_TEST_ENV")) GTEST_SKIP() << "needs scripts/testenv.sh";
  TempDir dir;
  FakeContext ctx{sample_config(), dir / "config.json"};
  engine_test::FakeGame game(dir / "bin", "BareGame.exe", {.net_wm_pid = false});
  ASSERT_TRUE(game.ok());

  nlohmann::json offered;
  bool found = false;
  // The window manager takes the new window on in its own time.
  for (int attempt = 0; attempt < 200 && !found; ++attempt) {
    const auto processes = platform::snapshot_processes();
    ASSERT_TRUE(processes.ok()) << processes.error();
    ctx.processes = processes.value();
    ctx.windows = platform::list_top_windows();
    offered = nlohmann::json::parse(list_windows(ctx).value());
    for (const auto& item : offered) found = found || (item["exe"] == "BareGame.exe");
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(found) << offered.dump(1);
  for (const auto& item : offered) {
    if (item["exe"] == "BareGame.exe") {
      EXPECT_EQ(item["title"], "Ravlo fake game");
    }
  }
}

}  // namespace
}  // namespace ravlo::test
