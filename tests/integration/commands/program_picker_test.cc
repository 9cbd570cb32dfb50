// The settings page's program picker over the real process snapshot and
// window list: a game whose window never set _NET_WM_PID (a bare Xlib
// program) is offered by its executable name, and a name that is not UTF-8
// is offered as the recorder will match it.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "engine/game_window.h"
#include "main/commands/commands.h"
#include "platform/common/process_match.h"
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

// Names from an unpacked archive are often GBK: one such program must not
// empty the list, and the name offered is the one the recorder matches.
TEST(ProgramPickerTest, OffersAProgramNamedOutsideUtf8BesideTheOthers) {
  if (!std::getenv("RAVLO_TEST_ENV")) GTEST_SKIP() << "needs scripts/testenv.sh";
  TempDir dir;
  FakeContext ctx{sample_config(), dir / "config.json"};
  engine_test::FakeGame odd(dir / "bin", "caf\xe9.exe");
  engine_test::FakeGame plain(dir / "bin", "PlainGame.exe");
  ASSERT_TRUE(odd.ok());
  ASSERT_TRUE(plain.ok());
  const std::string shown = "caf\uFFFD.exe";

  nlohmann::json offered;
  std::vector<platform::ProcessEntry> processes;
  bool both = false;
  for (int attempt = 0; attempt < 200 && !both; ++attempt) {
    auto snapshot = platform::snapshot_processes();
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    processes = snapshot.value();
    ctx.processes = processes;
    ctx.windows = platform::list_top_windows();
    const auto reply = list_windows(ctx);
    ASSERT_TRUE(reply.ok()) << reply.error();
    offered = nlohmann::json::parse(reply.value());
    bool odd_found = false;
    bool plain_found = false;
    for (const auto& item : offered) {
      odd_found = odd_found || item["exe"] == shown;
      plain_found = plain_found || item["exe"] == "PlainGame.exe";
    }
    both = odd_found && plain_found;
    if (!both) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(both) << offered.dump(1);
  const auto pids = platform::pids_by_exe(processes, shown);
  EXPECT_EQ(pids, std::vector<std::uint32_t>{static_cast<std::uint32_t>(odd.pid())});
}

}  // namespace
}  // namespace ravlo::test
