// The real program keeps its recordings whatever happens around them: a
// window opened mid-recording, the program killed together with its muxer,
// the whole session ended.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/path_text.h"
#include "game_window.h"
#include "program_fixture.h"
#include "save_bound.h"
#include "support/media_probe.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kGameExe = "SurvivorGame.x86_64";
constexpr const char* kGameName = "SurvivorGame";

double duration_s(const nlohmann::json& probe) {
  if (!probe.is_object() || !probe.contains("format")) return 0.0;
  return std::stod(probe["format"].value("duration", "0"));
}

// Plays like a good file: HEVC video, a duration, decodes to its end and
// seeks to its middle.
void expect_playable(const fs::path& file) {
  const auto probe = test_support::probe_file(file);
  const auto* video = test_support::stream_of(probe, "video");
  ASSERT_NE(video, nullptr) << probe.dump();
  EXPECT_EQ(video->value("codec_name", ""), "hevc");
  const double duration = duration_s(probe);
  ASSERT_GT(duration, 0.0) << probe.dump();
  const std::string quoted = "'" + common::path_to_utf8(file) + "'";
  EXPECT_EQ(std::system(("ffmpeg -nostdin -v quiet -i " + quoted + " -map 0:v -f null - >/dev/null 2>&1").c_str()), 0)
      << "does not decode to its end";
  const std::string seek = "ffmpeg -nostdin -v quiet -ss " + std::to_string(duration / 2) + " -i " + quoted +
                           " -map 0:v -frames:v 1 -f null - >/dev/null 2>&1";
  EXPECT_EQ(std::system(seek.c_str()), 0) << "cannot seek to its middle";
}

class RecordingSurvivalTest : public ProgramFixture {
 protected:
  RecordingSurvivalTest() : ProgramFixture(kGameName, kGameExe) {}

  // Waits until frames have reached the work folder's file.
  std::optional<fs::path> wait_for_frames() {
    auto work = sandbox->wait_for_recording(30s);
    if (!work) return work;
    const bool grown = wait_until(30s, [&] {
      std::error_code ec;
      return fs::file_size(*work / "rec.mp4", ec) > 32 * 1024 && !ec;
    });
    return grown ? work : std::nullopt;
  }

  // The program dies with everything it started, mid-recording; the next
  // start saves a playable file that holds what was recorded before.
  void kill_group_and_recover(int signal) {
    ASSERT_TRUE(sandbox->start());
    std::optional<fs::path> work;
    double recorded_s = 0.0;
    {
      FakeGame game(sandbox->root() / "game", kGameExe);
      ASSERT_TRUE(game.ok());
      work = sandbox->wait_for_recording(30s);
      ASSERT_TRUE(work.has_value()) << "no recording started";
      const auto started = Clock::now();
      ASSERT_TRUE(wait_for_frames().has_value()) << "no frames reached the file";
      std::this_thread::sleep_for(6s);
      recorded_s = std::chrono::duration<double>(Clock::now() - started).count();
      sandbox->signal_group(signal);
      ASSERT_TRUE(wait_until(30s, [&] { return !process_mentions(common::path_to_utf8(*work)); })) << "the muxer outlived the kill";
    }
    ASSERT_TRUE(fs::exists(*work / "rec.mp4"));

    ASSERT_TRUE(sandbox->start());
    ASSERT_TRUE(wait_until(30s, [&] { return !fs::exists(*work) && !sandbox->saved_files().empty(); }))
        << sandbox->saved_files_text();
    const auto saved = sandbox->saved_files();
    ASSERT_EQ(saved.size(), 1u);
    expect_playable(saved.front());
    // Up to the last fragment (key frames every 2 s), less what the encoder
    // had not caught up with on a loaded machine.
    EXPECT_GE(duration_s(test_support::probe_file(saved.front())), recorded_s - 2.0 - 3.0);
    ASSERT_TRUE(wait_until(20s, [&] {
      const auto config = sandbox->read_config();
      return config.contains("pending") && config["pending"] == nlohmann::json::array({common::path_to_utf8(saved.front())});
    })) << sandbox->read_config().dump();
    EXPECT_FALSE(sandbox->log_text().find("录像可能已损坏") != std::string::npos);
    EXPECT_TRUE(sandbox->stop());
  }
};

TEST_F(RecordingSurvivalTest, ASettingsWindowOpenedMidRecordingDoesNotHoldTheFileOpen) {
  ASSERT_TRUE(sandbox->start());
  FakeGame game(sandbox->root() / "game", kGameExe);
  ASSERT_TRUE(game.ok());
  const auto work = wait_for_frames();
  ASSERT_TRUE(work.has_value()) << "no recording started";
  const auto started = Clock::now();

  // A second launch hands over; the first opens its settings window, whose
  // web process starts while the muxer is fed.
  EXPECT_EQ(sandbox->launch_again(30s), std::optional<int>(0));
  // (A web process already runs: the pages are kept warm while a game records.)
  ASSERT_TRUE(wait_until(30s, [&] {
    return sandbox->log_text().find("settings 页面调用 get_config") != std::string::npos;
  })) << "no settings window opened";
  std::this_thread::sleep_for(2s);
  const double recorded_s = std::chrono::duration<double>(Clock::now() - started).count();
  game.quit();

  ASSERT_TRUE(wait_until(kSaveAfterStopBound, [&] { return !fs::exists(*work) && sandbox->saved_files().size() == 1; }))
      << "saved: " << sandbox->saved_files_text();
  const auto saved = sandbox->saved_files();
  expect_playable(saved.front());
  EXPECT_GE(duration_s(test_support::probe_file(saved.front())), recorded_s - 3.0);
  EXPECT_FALSE(sandbox->log_text().find("停止录制失败") != std::string::npos);
  EXPECT_TRUE(sandbox->stop());
}

TEST_F(RecordingSurvivalTest, KilledWithItsMuxerTheRecordingIsSavedAtTheNextStart) {
  kill_group_and_recover(SIGKILL);
}

TEST_F(RecordingSurvivalTest, EndOfSessionTheRecordingIsSavedAtTheNextStart) { kill_group_and_recover(SIGTERM); }

}  // namespace
}  // namespace engine_test
