// Microphones from the private PulseAudio of the test desktop.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/test_env.h"

namespace {

TEST(MicrophonesTest, CaptureSourcesWithoutMonitorsAndTheDefaultSource) {
  if (!std::getenv("RAVLO_TEST_ENV")) GTEST_SKIP() << "needs scripts/testenv.sh";
  const auto sources = platform::list_microphones();
  bool found_test_mic = false;
  for (const auto& source : sources) {
    EXPECT_EQ(source.id.find(".monitor"), std::string::npos) << source.id;
    EXPECT_FALSE(source.name.empty()) << source.id;
    if (source.id == "ravlo_test_mic") found_test_mic = true;
  }
  EXPECT_TRUE(found_test_mic);
  EXPECT_EQ(platform::default_microphone_id(), "ravlo_test_mic");
}

TEST(MicrophonesTest, NoSoundServerGivesAnEmptyListAndTheDefaultName) {
  test_support::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/ravlo-no-pulse");
  EXPECT_TRUE(platform::list_microphones().empty());
  EXPECT_EQ(platform::default_microphone_id(), "default");
}

}  // namespace
