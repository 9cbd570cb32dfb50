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

TEST(EnginePlatformTest, NoSoundServerGivesNone) {
  const char* saved = std::getenv("PULSE_SERVER");
  const std::string previous = saved != nullptr ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/ravlo-no-server", 1);
  EXPECT_EQ(pulse_default_source(std::chrono::milliseconds(500)), std::nullopt);
  if (saved != nullptr) {
    setenv("PULSE_SERVER", previous.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

}  // namespace
}  // namespace recorder::engine
