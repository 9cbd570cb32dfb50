// Microphones from the private PulseAudio of the test desktop.
#include <cstdlib>

#include <gtest/gtest.h>

#include "main/commands/app_context.h"

namespace ravlo {
namespace {

// Every source listed by the test desktop's sound server must be a capture device rather than a
// ".monitor" of an output, must carry a display name, and the list must include the test
// microphone.
TEST(MicrophonesTest, CaptureSourcesWithoutMonitors) {
  if (!std::getenv("RAVLO_TEST_ENV")) GTEST_SKIP() << "needs scripts/testenv.sh";
  const auto sources = list_pulse_sources();
  bool found_test_mic = false;
  for (const auto& source : sources) {
    EXPECT_EQ(source.id.find(".monitor"), std::string::npos) << source.id;
    EXPECT_FALSE(source.name.empty()) << source.id;
    if (source.id == "ravlo_test_mic") found_test_mic = true;
  }
  EXPECT_TRUE(found_test_mic);
}

TEST(MicrophonesTest, NoSoundServerGivesAnEmptyList) {
  if (!std::getenv("RAVLO_TEST_ENV")) GTEST_SKIP() << "needs scripts/testenv.sh";
  // PULSE_SERVER is pointed at a socket path that does not exist, so no server can answer and the
  // list must be empty; a value that was set before is restored afterwards.
  const char* saved = std::getenv("PULSE_SERVER");
  const std::string server = saved ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/ravlo-no-pulse", 1);
  EXPECT_TRUE(list_pulse_sources().empty());
  if (saved) setenv("PULSE_SERVER", server.c_str(), 1);
}

}  // namespace
}  // namespace ravlo
