// The capture port's recording output over the fake libobs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "recorder/engine/obs_capture.h"
#include "support/fake_obs.h"
#include "support/test_env.h"

namespace recorder::engine {
namespace {

class ObsOutputTest : public ::testing::Test {
 protected:
  // Each test gets a started output for session 1 of LOL at 852 x 480, written to rec.mp4 in a
  // fresh temporary folder.
  void SetUp() override {
    fake_obs::add_default_encoders(fake);
    context.runtime = obs::Runtime::start(fake.api());
    capture = std::make_unique<ObsCapture>(context);
    auto started = capture->start_output(1, "LOL", work / "rec.mp4", 852, 480);
    ASSERT_TRUE(started.ok()) << started.error();
    output = std::move(started).value();
    // Past its first frame: a pause is made only then.
    fake.last_output()->total_frames = 1;
  }

  void TearDown() override {
    // Releasing the output here, before any member is destroyed, ends it while the fake libobs and
    // the capture that made it are still alive.
    output.reset();
  }

  test_support::TempFolder temp{"ravlo-obs-output"};
  std::filesystem::path work = temp.path();
  fake_obs::FakeObs fake;
  obs::SceneContext context;
  std::unique_ptr<ObsCapture> capture;
  std::unique_ptr<RecordingOutput> output;
};

TEST_F(ObsOutputTest, StopWithoutBeingAskedCarriesLibobsText) {
  // Before any stop signal, nothing is reported as an unexpected stop.
  EXPECT_EQ(output->unexpected_stop(), std::nullopt);
  {
    // The fake's fields are changed under its mutex; the stop code and last_error set here are
    // what the output reads when the signal fires.
    std::lock_guard lock(fake.mutex);
    fake.stop_code = -4;
    fake.last_output()->active = false;
    fake.last_output()->last_error = "No space left on device";
  }
  // A stop signal without stop() having been called is what makes it unexpected, and the result
  // carries libobs's last_error text.
  fake.last_output()->signals.emit("stop");
  EXPECT_EQ(output->unexpected_stop(), std::optional<std::string>("No space left on device"));
}

TEST_F(ObsOutputTest, AskedStopIsNotUnexpected) {
  ASSERT_TRUE(output->stop().ok());
  EXPECT_EQ(output->unexpected_stop(), std::nullopt);
}

TEST_F(ObsOutputTest, RefusedPauseAndResume) {
  // pause_returns scripts libobs's answer to a pause or resume; false gives the engine's own
  // refusal text, not a libobs reason.
  fake.pause_returns = false;
  auto paused = output->set_paused(true);
  ASSERT_FALSE(paused.ok());
  EXPECT_EQ(paused.error(), "输出未进入暂停状态");

  fake.pause_returns = true;
  ASSERT_TRUE(output->set_paused(true).ok());
  EXPECT_TRUE(output->paused().value());
  fake.pause_returns = false;
  auto resumed = output->set_paused(false);
  ASSERT_FALSE(resumed.ok());
  EXPECT_EQ(resumed.error(), "输出未恢复录制状态");

  // An inactive output keeps libobs's own reason.
  ASSERT_TRUE(output->stop().ok());
  auto inactive = output->set_paused(true);
  ASSERT_FALSE(inactive.ok());
  EXPECT_EQ(inactive.error(), "Output is not active.");
}

}  // namespace
}  // namespace recorder::engine
