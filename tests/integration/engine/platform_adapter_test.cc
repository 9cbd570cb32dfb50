/*
 * Checks that SystemPlatform's default_microphone() gives "ravlo_test_mic" on the test desktop.
 * The test is skipped unless RAVLO_TEST_ENV is set.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "recorder/engine/platform_adapter.h"

namespace recorder::engine {
namespace {

TEST(EnginePlatformTest, DefaultMicrophoneIsTheSoundServersDefaultSource) {
  if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
  SystemPlatform platform;
  EXPECT_EQ(platform.default_microphone(), std::optional<std::string>("ravlo_test_mic"));
}

}  // namespace
}  // namespace recorder::engine
