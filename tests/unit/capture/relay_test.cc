/*
 * Tests the relay between captures. A candidate source is prewarmed off the canvas, then promoted
 * into the live capture, and a desktop capture is either put in place or reused. Each test starts
 * from the fixture's displays and windows 101 and 102 and passes the shared state to the relay
 * functions. It then checks the scene's item order, the state's kind and target, and the source
 * counter. The failure cases check that the desktop capture is left standing.
 */
#include "recorder/capture/relay.h"

#include "capture_fixture.h"
#include "recorder/capture/targets.h"

namespace recorder::capture {
namespace {

class RelayTest : public CaptureFixture {
 protected:
  // Identity of the fixture's first display, which has handle 11.
  const MonitorIdentity first_monitor{"\\\\.\\DISPLAY1", std::string("MONITOR#A"), 11};

  // Returns the index of the first call with this name at or after from. When there is none it
  // returns the call count, so a missing call sorts after every real one.
  std::size_t index_of(const std::string& name, std::size_t from = 0) {
    auto names = fake.call_names();
    for (std::size_t i = from; i < names.size(); ++i)
      if (names[i] == name) return i;
    return names.size();
  }
};

TEST_F(RelayTest, AMonitorCandidateNeedsNoWindowButItsPromotionDoes) {
  ASSERT_TRUE(add_desktop_screen_source(context, state, first_monitor).ok());
  // Window 999 is unknown. Prewarming a monitor candidate never reads it, but promoting the
  // candidate does.
  auto candidate = prewarm_candidate(context, GameMonitor{22, 999});
  ASSERT_TRUE(candidate.ok()) << candidate.error();
  EXPECT_EQ(candidate.value().kind, RelayCandidate::Kind::MonitorItem);
  // The candidate draws number 2 and sits at the bottom of the scene.
  EXPECT_EQ(fake.scene_names().front(), "prewarm-screen-2");
  auto promoted = promote_candidate(context, state, std::move(candidate).value(), GameMonitor{22, 999});
  ASSERT_FALSE(promoted.ok());
  EXPECT_EQ(promoted.error(), "读不到游戏窗口的标题或进程名");
  // The failed promotion takes the candidate out and leaves the desktop screen and its state as
  // they were.
  EXPECT_EQ(fake.scene_names(), (std::vector<std::string>{"screen-1"}));
  EXPECT_EQ(state->kind, CaptureKind::DesktopOnly);
}

TEST_F(RelayTest, PromotionRaisesTheCandidateBeforeTheOldItemsGo) {
  ASSERT_TRUE(add_desktop_screen_source(context, state, first_monitor).ok());
  auto candidate = prewarm_candidate(context, GameWindow{101});
  ASSERT_TRUE(candidate.ok());
  // The prewarmed window candidate is parked at 6016, the park position for a 1920-wide canvas.
  EXPECT_EQ(fake.item_of("prewarm-win-2")->info.pos.x, 6016.0f);
  fake.clear_calls();
  ASSERT_TRUE(promote_candidate(context, state, std::move(candidate).value(), GameWindow{101}).ok());
  // The candidate's move to the top must come before the first removal of an old item.
  const auto raised = index_of("obs_sceneitem_set_order");
  EXPECT_LT(raised, index_of("obs_sceneitem_remove"));
  EXPECT_EQ(fake.item_of("prewarm-win-2")->order_moves.back(), OBS_ORDER_MOVE_TOP);
  EXPECT_EQ(fake.item_of("prewarm-win-2")->info.bounds_type, OBS_BOUNDS_SCALE_INNER);
  // The game audio draws number 3, after the candidate's 2. The candidate is now fitted to the
  // screen.
  EXPECT_EQ(fake.scene_names(), (std::vector<std::string>{"game-audio-3", "prewarm-win-2"}));
  EXPECT_EQ(state->kind, CaptureKind::WindowAndAudio);
  EXPECT_EQ(std::get<GameWindow>(state->target), GameWindow{101});
}

TEST_F(RelayTest, AFailedPromotionRemovesTheCandidateAndKeepsTheDesktop) {
  ASSERT_TRUE(add_desktop_screen_source(context, state, first_monitor).ok());
  auto candidate = prewarm_candidate(context, GameWindow{101});
  ASSERT_TRUE(candidate.ok());
  // With scene adds failing, the promotion cannot add its sound and has to undo itself.
  fake.fail = {"obs_scene_add"};
  auto failed = promote_candidate(context, state, std::move(candidate).value(), GameWindow{101});
  ASSERT_FALSE(failed.ok());
  fake.fail.clear();
  EXPECT_EQ(fake.scene_names(), (std::vector<std::string>{"screen-1"}));
  EXPECT_EQ(state->kind, CaptureKind::DesktopOnly);

  // A fit that fails takes the new sound out again as well.
  auto second = prewarm_candidate(context, GameWindow{101});
  ASSERT_TRUE(second.ok());
  fake.fail = {"obs_get_video_info"};
  ASSERT_FALSE(promote_candidate(context, state, std::move(second).value(), GameWindow{101}).ok());
  EXPECT_EQ(fake.scene_names(), (std::vector<std::string>{"screen-1"}));
}

TEST_F(RelayTest, ADesktopTargetIsNeverPrewarmed) {
  // A desktop target is refused before any number is drawn.
  auto refused = prewarm_candidate(context, DesktopMonitor{"x", std::string("MONITOR#A"), 11});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "桌面目标无需候选预热");
  EXPECT_EQ(context.source_counter, 0u);
}

TEST_F(RelayTest, TheSameDesktopTwiceKeepsTheFirstSource) {
  auto first = add_desktop_screen_source(context, state, first_monitor);
  ASSERT_TRUE(first.ok());
  // Releases queued by the first call run on the worker before this returns.
  ASSERT_TRUE(context.runtime->call([] { return true; }).ok());
  fake.clear_calls();
  auto again = add_desktop_screen_source(context, state, first_monitor);
  ASSERT_TRUE(again.ok());
  // The same monitor returns the identity already in place, with no libobs call and no new number.
  EXPECT_EQ(again.value(), first_monitor);
  EXPECT_EQ(context.source_counter, 1u);
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(RelayTest, ADesktopReplacesAGameCaptureEvenWhenItFails) {
  ASSERT_TRUE(retarget_capture(context, state, GameWindow{101}).ok());
  ASSERT_TRUE(add_desktop_screen_source(context, state, first_monitor).ok());
  // The window capture used numbers 1 and 2. The desktop draws 3 and replaces both items.
  EXPECT_EQ(fake.scene_names(), (std::vector<std::string>{"screen-3"}));
  EXPECT_EQ(std::get<DesktopMonitor>(state->target), (DesktopMonitor{"\\\\.\\DISPLAY1", std::string("MONITOR#A"), 11}));

  // Another display whose capture cannot be made: the old capture is gone anyway.
  fake.fail = {"obs_source_create"};
  // The failed desktop leaves the state empty and the scene bare.
  auto failed = add_desktop_screen_source(context, state, {"", std::string("MONITOR#B"), 0});
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(state);
  EXPECT_TRUE(fake.scene_names().empty());
}

TEST_F(RelayTest, DesktopEquality) {
  struct Case {
    DesktopMonitor target;
    MonitorEntry entry;
    bool same;
  };
  // In these cases, ids compare exactly when both are present and non-empty, and an empty id
  // counts as absent. With no id on either side, the names must match unless the target's name is
  // empty, and the handles must match.
  const Case cases[] = {
      {{"A", std::string("ID"), 1}, {"B", std::string("ID"), 2, {}}, true},
      {{"A", std::string("ID"), 1}, {"A", std::string("id"), 1, {}}, false},
      {{"A", std::nullopt, 1}, {"A", std::string("ID"), 1, {}}, false},
      {{"A", std::string(""), 1}, {"A", std::nullopt, 1, {}}, true},
      {{"", std::nullopt, 1}, {"B", std::nullopt, 1, {}}, true},
      {{"A", std::nullopt, 1}, {"B", std::nullopt, 1, {}}, false},
      {{"A", std::nullopt, 1}, {"A", std::nullopt, 2, {}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_desktop(c.target, c.entry), c.same) << c.target.device_name;
}

TEST_F(RelayTest, ADesktopSourceIsReusedOnlyFromADesktopOnlyState) {
  // Reuse is refused with no state and again with a window capture in place. The window capture
  // still used numbers 1 and 2.
  auto empty = reuse_desktop_source(context, state, GameMonitor{11, 101}, 101);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "当前不是可复用的桌面源");
  ASSERT_TRUE(retarget_capture(context, state, GameWindow{101}).ok());
  auto game = reuse_desktop_source(context, state, GameMonitor{11, 101}, 101);
  ASSERT_FALSE(game.ok());
  EXPECT_EQ(game.error(), "当前不是可复用的桌面源");
  EXPECT_EQ(context.source_counter, 2u);

  ASSERT_TRUE(add_desktop_screen_source(context, state, first_monitor).ok());
  fake.clear_calls();
  // Reuse keeps screen-3 with no transform or order call and only adds game audio for window 102,
  // which draws number 4.
  ASSERT_TRUE(reuse_desktop_source(context, state, GameMonitor{11, 102}, 102).ok());
  EXPECT_FALSE(fake.called("obs_sceneitem_set_info"));
  EXPECT_FALSE(fake.called("obs_sceneitem_set_info2"));
  EXPECT_FALSE(fake.called("obs_sceneitem_set_order"));
  EXPECT_EQ(fake.scene_names(), (std::vector<std::string>{"screen-3", "game-audio-4"}));
  EXPECT_EQ(state->kind, CaptureKind::MonitorAndAudio);
  EXPECT_EQ(std::get<GameMonitor>(state->target), (GameMonitor{11, 102}));

  // Later the game moves to another monitor: the reused capture is updated in place.
  ASSERT_TRUE(retarget_capture(context, state, GameMonitor{22, 102}).ok());
  EXPECT_EQ(fake.scene_names(), (std::vector<std::string>{"screen-3", "game-audio-4"}));
  EXPECT_EQ(fake.source_named("screen-3")->settings.at("monitor_id"), fake_obs::Value(std::string("MONITOR#B")));
}

}  // namespace
}  // namespace recorder::capture
