// Microphones from the private PulseAudio of the test desktop.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/sound_server.h"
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

// Polls the watch until it has counted `returns`, for up to 30 s.
bool counts(const platform::SoundServerWatch& watch, std::uint64_t returns) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (watch.returns() != returns) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A server there from the start counts nothing; one that dies and comes back
// counts once; one that first shows up after the watch found none counts too.
TEST(SoundServerWatchTest, CountsEachReturnOfTheServer) {
  if (!std::getenv("RAVLO_TEST_ENV")) GTEST_SKIP() << "needs scripts/testenv.sh";
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("ravlo-sound-watch-" + std::to_string(::getpid()));
  {
    test_support::SoundServer server(root);
    test_support::ScopedEnv address("PULSE_SERVER", server.address());
    {
      platform::SoundServerWatch watch;  // no server yet
      ASSERT_TRUE(server.start());
      EXPECT_TRUE(counts(watch, 1)) << "counted " << watch.returns();
    }
    platform::SoundServerWatch watch;
    // Once the server knows the watch, its first connection is made.
    const std::string clients =
        "PULSE_SERVER='" + server.address() + "' pactl list clients 2>/dev/null | grep -q 'Ravlo sound watch'";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::system(clients.c_str()) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(watch.returns(), 0u);
    server.kill_hard();
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(counts(watch, 1)) << "counted " << watch.returns();
    server.kill_hard();
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(counts(watch, 2)) << "counted " << watch.returns();
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace
