/*
 * Tests resolve_obs_api, which fills an ObsApi table by looking up each libobs function by name.
 * The fake exports the functions of one libobs generation. The table takes whichever scene-item
 * transform setter that generation has, and set_sceneitem_transform and sceneitem_bounds_crop work
 * through it. The bounds-crop getter may be missing, but a missing setter or other function fails
 * the resolve.
 */
#include "recorder/obs/obs_api.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/fake_obs.h"

namespace recorder::obs {
namespace {

// The table filled from a library that exports what the fake presents, less
// the names in `missing`.
common::Result<std::shared_ptr<ObsApi>> resolve_from(const fake_obs::FakeObs& fake,
                                                     const std::set<std::string>& missing = {}) {
  // The lookup returns nullptr for the names in missing, as a library that lacks them would;
  // "obs.dll" is the library name used in error texts.
  return resolve_obs_api(
      [&](const char* name) { return missing.count(name) != 0 ? nullptr : fake.symbol(name); }, "obs.dll");
}

TEST(ObsApi, TakesTheTransformCallsEachGenerationHas) {
  struct Case {
    fake_obs::Generation generation;
    const char* expected_call;
    bool crop_to_bounds_after;  // the older call cannot set it
  };
  // Libobs29 offers only obs_sceneitem_set_info, which cannot carry crop_to_bounds, so the flag
  // stays false even though info asks for true. Libobs32 goes through obs_sceneitem_set_info2 and
  // keeps it.
  for (const Case& c : {Case{fake_obs::Generation::Libobs29, "obs_sceneitem_set_info", false},
                        Case{fake_obs::Generation::Libobs32, "obs_sceneitem_set_info2", true}}) {
    fake_obs::FakeObs fake;
    fake.present(c.generation);
    auto api = resolve_from(fake);
    ASSERT_TRUE(api.ok()) << api.error();

    fake_obs::Item item;
    TransformInfo info{};
    info.bounds.x = 1280.0f;
    info.bounds.y = 720.0f;
    info.bounds_type = OBS_BOUNDS_SCALE_INNER;
    info.crop_to_bounds = true;
    // The fake Item receives the call through a cast to the native scene-item type.
    set_sceneitem_transform(*api.value(), reinterpret_cast<obs_sceneitem_t*>(&item), info);
    EXPECT_EQ(fake.call_names(), std::vector<std::string>{c.expected_call});
    EXPECT_EQ(item.info.bounds.x, 1280.0f);
    EXPECT_EQ(item.info.bounds.y, 720.0f);
    EXPECT_EQ(item.info.bounds_type, OBS_BOUNDS_SCALE_INNER);
    EXPECT_EQ(item.bounds_crop, c.crop_to_bounds_after);
    EXPECT_EQ(sceneitem_bounds_crop(*api.value(), reinterpret_cast<obs_sceneitem_t*>(&item)),
              c.crop_to_bounds_after);
  }
}

TEST(ObsApi, NeedsOneTransformCallAndEveryOtherFunction) {
  fake_obs::FakeObs fake;
  fake.present(fake_obs::Generation::Libobs32);
  struct Case {
    std::set<std::string> missing;
    std::string error;  // empty: resolves
  };
  for (const Case& c : {
           // Without the getter the table still resolves and holds null for it. A missing
           // obs_sceneitem_set_info2 or obs_output_start fails, and the error names the function.
           Case{{"obs_sceneitem_get_bounds_crop"}, ""},
           Case{{"obs_sceneitem_set_info2", "obs_sceneitem_get_bounds_crop"},
                "libobs (obs.dll) lacks the function obs_sceneitem_set_info2"},
           Case{{"obs_output_start"}, "libobs (obs.dll) lacks the function obs_output_start"},
       }) {
    auto api = resolve_from(fake, c.missing);
    if (c.error.empty()) {
      ASSERT_TRUE(api.ok()) << api.error();
      EXPECT_EQ(api.value()->obs_sceneitem_get_bounds_crop, nullptr);
    } else {
      ASSERT_FALSE(api.ok());
      EXPECT_EQ(api.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace recorder::obs
