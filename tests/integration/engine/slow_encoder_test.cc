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

#include "common/path_text.h"
#include "support/dbus_standins.h"
#include "support/media_probe.h"
#include "support/test_env.h"
#include "game_window.h"
#include "program_fixture.h"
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

class SlowEncoderTest : public ProgramFixture {
 protected:
  SlowEncoderTest() : ProgramFixture(kGameName, kGameExe, "${game}") {}

  // When `line` is first in the program's log, or none within `timeout`.
  std::optional<Clock::time_point> when_logged(const std::string& line, std::chrono::milliseconds timeout) {
    if (!wait_until(timeout, [&] { return sandbox->log_text().find(line) != std::string::npos; })) return std::nullopt;
    return Clock::now();
  }

  // The saved file's picture and sound: both there, starting together and
  // spanning the same time; its duration.
  double expect_in_step(const fs::path& file) {
    const auto probe = test_support::probe_file(file);
    const auto* video = test_support::stream_of(probe, "video");
    const auto* audio = test_support::stream_of(probe, "audio");
    EXPECT_NE(video, nullptr) << probe.dump();
    EXPECT_NE(audio, nullptr) << probe.dump();
    if (video == nullptr || audio == nullptr) return 0.0;
    // Frames left out keep their times: the picture spans the sound.
    EXPECT_NEAR(number_in(*video, "start_time"), number_in(*audio, "start_time"), 0.2) << probe.dump();
    EXPECT_NEAR(number_in(*video, "duration"), number_in(*audio, "duration"), 1.5) << probe.dump();
    return number_in(probe["format"], "duration");
  }

  // Read by our HEVC module in the program, which inherits it.
  test_support::ScopedEnv slow_encoder{"RAVLO_HEVC_TEST_DELAY_MS", kDelayMs};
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
  const double file_s = expect_in_step(file);
  EXPECT_NEAR(file_s, recorded_s, 3.0);
  // Fewer pictures than the timeline holds, and the log says why, once.
  const auto probe = test_support::probe_file(file);
  const auto* video = test_support::stream_of(probe, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_LT(std::stoll(video->value("nb_frames", std::string("0"))), static_cast<long long>(file_s * 60 * 0.75));
  EXPECT_EQ(count_of(sandbox->log_text(), "[ravlo-hevc] 编码器跟不上"), 1u);
  EXPECT_TRUE(sandbox->stop());
}

// "退出" while the stop runs: the program ends without waiting for it, and
// the next start saves the recording, short of at most the encoder's few
// seconds of backlog.
TEST_F(SlowEncoderTest, QuittingDuringTheStopLeavesARecordingTheNextStartSaves) {
  testing_support::TrayHost host;
  ASSERT_TRUE(testing_support::pump_until([&] { return host.owned(); }, 30s));
  ASSERT_TRUE(sandbox->start());
  ASSERT_TRUE(testing_support::pump_until([&] { return !host.items.empty(); }, 60s)) << "no tray icon";
  const auto item = host.items.front();
  int quit = 0;
  for (const auto& entry : host.menu(item)) {
    if (entry.label == "退出") quit = entry.id;
  }
  ASSERT_NE(quit, 0);

  auto game = std::make_unique<FakeGame>(sandbox->root() / "game", kGameExe);
  ASSERT_TRUE(game->ok());
  const auto started = when_logged(std::string("开始录制 ") + kGameName, 60s);
  ASSERT_TRUE(started) << "no recording started";
  const auto work = sandbox->wait_for_recording(60s);
  ASSERT_TRUE(work);
  std::this_thread::sleep_for(20s);
  game->quit();
  game.reset();
  const double recorded_s = std::chrono::duration<double>(Clock::now() - *started).count();
  // The program looks for the game once a second; its stop begins then.
  std::this_thread::sleep_for(1200ms);
  host.click(item, quit);  // the program may end before the click's answer
  EXPECT_EQ(sandbox->wait_exit(60s), std::optional<int>(0)) << "the program did not end at once";
  ASSERT_TRUE(wait_until(60s, [&] { return !process_mentions(common::path_to_utf8(*work)); }))
      << "the muxer helper did not finish the file";

  ASSERT_TRUE(sandbox->start());
  ASSERT_TRUE(wait_until(kSaveAfterStopBound, [&] { return sandbox->saved_files().size() == 1 && !fs::exists(*work); }))
      << "saved: " << sandbox->saved_files_text();
  const double file_s = expect_in_step(sandbox->saved_files().front());
  EXPECT_NEAR(file_s, recorded_s, 3.0);
  EXPECT_TRUE(sandbox->stop());
}

}  // namespace
}  // namespace engine_test
