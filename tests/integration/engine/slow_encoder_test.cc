// The real program with an encoder that cannot keep up (our HEVC module
// slowed on purpose): the recording stays in real time, so the stop is not
// held up by a backlog and the file covers the time recorded, sound in step.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/media_probe.h"
#include "game_window.h"
#include "program_run.h"
#include "save_bound.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kGameExe = "SlowGame.x86_64";
constexpr const char* kGameName = "SlowGame";
// Per encoded frame: the encoder makes at most ~15 of the 60 frames a second.
constexpr const char* kDelayMs = "60";

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

double number_in(const nlohmann::json& object, const char* key) {
  return std::stod(object.value(key, std::string("0")));
}

class SlowEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
    sandbox = std::make_unique<ProgramSandbox>(fs::temp_directory_path() /
                                               ("ravlo-slow-encoder-it-" + std::to_string(::getpid())));
    sandbox->write_config(kGameName, kGameExe, "${game}");
    ::setenv("RAVLO_HEVC_TEST_DELAY_MS", kDelayMs, 1);
  }
  void TearDown() override {
    ::unsetenv("RAVLO_HEVC_TEST_DELAY_MS");
    if (sandbox && HasFailure()) std::fprintf(stderr, "program log:\n%s\n", sandbox->log_text().c_str());
    sandbox.reset();
  }

  // When `line` is first in the program's log, or none within `timeout`.
  std::optional<Clock::time_point> when_logged(const std::string& line, std::chrono::milliseconds timeout) {
    if (!wait_until(timeout, [&] { return sandbox->log_text().find(line) != std::string::npos; })) return std::nullopt;
    return Clock::now();
  }

  std::unique_ptr<ProgramSandbox> sandbox;
};

TEST_F(SlowEncoderTest, TheFileCoversTheTimeRecordedAndTheStopWaitsForNoBacklog) {
  ASSERT_TRUE(sandbox->start());
  auto game = std::make_unique<FakeGame>(sandbox->root() / "game", kGameExe);
  ASSERT_TRUE(game->ok());
  const auto started = when_logged(std::string("开始录制 ") + kGameName, 60s);
  ASSERT_TRUE(started) << "no recording started";
  // Long enough for an encoder at a quarter of the frame rate to have fallen
  // a minute behind without dropping work.
  std::this_thread::sleep_for(20s);
  game->quit();
  game.reset();
  // The stop is asked for when the program sees the game gone.
  const double recorded_s = std::chrono::duration<double>(Clock::now() - *started).count();
  ASSERT_TRUE(when_logged(std::string("结束录制 ") + kGameName, kSaveAfterStopBound)) << "the stop did not end";

  ASSERT_TRUE(wait_until(60s, [&] { return sandbox->saved_files().size() == 1; }))
      << "saved: " << sandbox->saved_files_text();
  const fs::path file = sandbox->saved_files().front();
  const auto probe = test_support::probe_file(file);
  const auto* video = test_support::stream_of(probe, "video");
  const auto* audio = test_support::stream_of(probe, "audio");
  ASSERT_NE(video, nullptr) << probe.dump();
  ASSERT_NE(audio, nullptr) << probe.dump();
  const double file_s = number_in(probe["format"], "duration");
  EXPECT_NEAR(file_s, recorded_s, 3.0) << probe.dump();
  // Frames left out keep their times: the picture spans the sound.
  EXPECT_NEAR(number_in(*video, "start_time"), number_in(*audio, "start_time"), 0.2) << probe.dump();
  EXPECT_NEAR(number_in(*video, "duration"), number_in(*audio, "duration"), 1.5) << probe.dump();
  // Fewer pictures than the timeline holds, and the log says why, once.
  EXPECT_LT(std::stoll(video->value("nb_frames", std::string("0"))), static_cast<long long>(file_s * 60 * 0.75));
  EXPECT_EQ(count_of(sandbox->log_text(), "[ravlo-hevc] 编码器跟不上"), 1u);
  EXPECT_TRUE(sandbox->stop());
}

}  // namespace
}  // namespace engine_test
