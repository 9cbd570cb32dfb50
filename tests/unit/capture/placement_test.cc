/*
 * Tests how fit_item_to_screen and park_item set a scene item's transform. Each test runs once for
 * each libobs generation the fake presents, 29 and 32. A fit reads the base size from libobs at
 * call time and bounds the item inside it. A park stretches the item to 16 x 16 far off the
 * canvas, at the bottom of the order, and places it from the context's canvas size. The tests also
 * cover locked items, failing video info and removing an item twice.
 */
#include "recorder/capture/placement.h"

#include <algorithm>

#include "capture_fixture.h"
#include "recorder/capture/sources.h"

namespace recorder::capture {
namespace {

// Each case runs against both generations of the transform calls.
class PlacementTest : public CaptureFixture, public ::testing::WithParamInterface<fake_obs::Generation> {
 protected:
  void SetUp() override {
    // The generation is chosen before the fixture's SetUp, so the runtime starts against it.
    fake.present(GetParam());
    CaptureFixture::SetUp();
  }

  SceneItemHandle monitor_item() {
    auto item = add_input_source(context, "monitor_capture", "screen-1", {"monitor_id", std::string("MONITOR#A")});
    EXPECT_TRUE(item.ok());
    return item.value();
  }
};

TEST_P(PlacementTest, AFitUsesTheBaseSizeLibobsReportsNow) {
  auto item = monitor_item();
  fake.base_width = 1280;  // the context still says 1920 x 1080
  fake.base_height = 720;
  // The bounds come out as 1280 x 720 from libobs, not the 1920 x 1080 in the context. The item
  // sits at the origin with unit scale and is not reordered.
  ASSERT_TRUE(fit_item_to_screen(item).ok());
  const auto& info = fake.item_of("screen-1")->info;
  EXPECT_EQ(info.pos.x, 0.0f);
  EXPECT_EQ(info.pos.y, 0.0f);
  EXPECT_EQ(info.rot, 0.0f);
  EXPECT_EQ(info.scale.x, 1.0f);
  EXPECT_EQ(info.scale.y, 1.0f);
  EXPECT_EQ(info.alignment, 5u);
  EXPECT_EQ(info.bounds_type, OBS_BOUNDS_SCALE_INNER);
  EXPECT_EQ(info.bounds_alignment, 0u);
  EXPECT_EQ(info.bounds.x, 1280.0f);
  EXPECT_EQ(info.bounds.y, 720.0f);
  EXPECT_TRUE(fake.item_of("screen-1")->order_moves.empty());
}

TEST_P(PlacementTest, AFitKeepsTheCropToBoundsFlagAndAParkClearsIt) {
  auto item = monitor_item();
  fake.item_of("screen-1")->bounds_crop = true;
  ASSERT_TRUE(fit_item_to_screen(item).ok());
  EXPECT_TRUE(fake.item_of("screen-1")->bounds_crop);
  EXPECT_TRUE(fake.item_of("screen-1")->info.crop_to_bounds);
  EXPECT_EQ(fake.item_of("screen-1")->info.bounds.x, 1920.0f);
  // Only generation 32 has the crop flag calls, so their order is checked there alone.
  if (GetParam() == fake_obs::Generation::Libobs32) {
    const auto calls = fake.call_names();
    const auto read = std::find(calls.begin(), calls.end(), "obs_sceneitem_get_bounds_crop");
    const auto set = std::find(calls.begin(), calls.end(), "obs_sceneitem_set_info2");
    EXPECT_TRUE(read < set) << "the flag is read before the transform is set";
  }

  ASSERT_TRUE(park_item(context, item).ok());
  // libobs 29 has no crop to bounds to clear.
  EXPECT_EQ(fake.item_of("screen-1")->bounds_crop, GetParam() == fake_obs::Generation::Libobs29);
  EXPECT_EQ(fake.item_of("screen-1")->info.bounds.x, 16.0f);
}

TEST_P(PlacementTest, ALockedItemIsLeftAloneAndTheFitSucceeds) {
  auto item = monitor_item();
  fake.item_of("screen-1")->locked = true;
  // A locked item keeps its transform, and the fit does not even read video info.
  ASSERT_TRUE(fit_item_to_screen(item).ok());
  EXPECT_FALSE(fake.item_of("screen-1")->info_set);
  EXPECT_FALSE(fake.called("obs_get_video_info"));
}

TEST_P(PlacementTest, AFitWithoutVideoInfoFailsAndLeavesTheItem) {
  auto item = monitor_item();
  // With video info failing, the fit fails before any transform is set. The error is the null
  // pointer error carrying the detail text.
  fake.fail = {"obs_get_video_info"};
  auto fitted = fit_item_to_screen(item);
  ASSERT_FALSE(fitted.ok());
  EXPECT_EQ(fitted.error(), obs::null_pointer_error("Failed to get video info"));
  EXPECT_NE(fitted.error().find("Details: Failed to get video info"), std::string::npos);
  EXPECT_FALSE(fake.item_of("screen-1")->info_set);
}

TEST_P(PlacementTest, ParkingFollowsTheContextCanvas) {
  struct Case {
    std::uint32_t width, height;
    float x, y;
  };
  // For a 1920 x 1080 canvas the park lands at 6016, 5176, and for 2560 x 1440 at 6656, 5536. Each
  // coordinate is the canvas size on that axis plus 4096.
  for (const Case& c : {Case{1920, 1080, 6016.0f, 5176.0f}, Case{2560, 1440, 6656.0f, 5536.0f}}) {
    // A second item is added first so that the parked item has something to go beneath.
    auto other = add_input_source(context, "monitor_capture", "under", {"monitor_id", std::string("MONITOR#B")});
    auto item = monitor_item();
    context.canvas_width = c.width;
    context.canvas_height = c.height;
    fake.base_width = 640;  // not used by a park
    ASSERT_TRUE(park_item(context, item).ok());
    const auto& info = fake.item_of("screen-1")->info;
    EXPECT_EQ(info.pos.x, c.x);
    EXPECT_EQ(info.pos.y, c.y);
    EXPECT_EQ(info.bounds_type, OBS_BOUNDS_STRETCH);
    EXPECT_EQ(info.bounds_alignment, 5u);
    EXPECT_EQ(info.bounds.x, 16.0f);
    EXPECT_EQ(info.bounds.y, 16.0f);
    EXPECT_EQ(fake.scene_names().front(), "screen-1");  // at the bottom
    (void)remove_scene_item(context.scene, item);
    (void)remove_scene_item(context.scene, other.value());
  }
}

TEST_P(PlacementTest, RemovingTwiceRemovesOnce) {
  auto item = monitor_item();
  // The second removal still succeeds, but the item leaves the scene only once.
  ASSERT_TRUE(remove_scene_item(context.scene, item).ok());
  ASSERT_TRUE(remove_scene_item(context.scene, item).ok());
  EXPECT_EQ(fake.items.back()->removals, 1);
  EXPECT_TRUE(fake.scene_names().empty());
}

INSTANTIATE_TEST_SUITE_P(Libobs, PlacementTest,
                         ::testing::Values(fake_obs::Generation::Libobs29, fake_obs::Generation::Libobs32),
                         [](const auto& info) {
                           // Turns each generation into "29" or "32" for the test names.
                           return info.param == fake_obs::Generation::Libobs29 ? "29" : "32";
                         });

}  // namespace
}  // namespace recorder::capture
