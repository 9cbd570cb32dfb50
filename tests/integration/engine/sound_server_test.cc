// The real program records while its sound server dies and comes back: the
// sound of the recording comes back with the server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/path_text.h"
#include "support/media_probe.h"
#include "support/sound_server.h"
#include "support/test_env.h"
#include "game_window.h"
#include "program_fixture.h"
#include "save_bound.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kGameExe = "FakeGame.x86_64";
constexpr const char* kGameName = "FakeGame";

// Mean loudness in dB of the audio between `from_s` and `to_s` (about -91
// for silence), after `filter` when one is given; none when unreadable.
std::optional<double> mean_volume_db(const fs::path& file, double from_s, double to_s, const std::string& filter = "") {
  const std::string chain = (filter.empty() ? "" : filter + ",") + "volumedetect";
  const std::string text = test_support::run_command(
      "ffmpeg -hide_banner -nostats -ss " + std::to_string(from_s) + " -to " + std::to_string(to_s) + " -i '" +
      common::path_to_utf8(file) + "' -map 0:a -af " + chain + " -f null - 2>&1");
  const auto at = text.find("mean_volume:");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(text.substr(at + 12));
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class SoundServerRestartTest : public ProgramFixture {
 protected:
  SoundServerRestartTest() : ProgramFixture(kGameName, kGameExe, "${game}") {}
  void SetUp() override {
    ProgramFixture::SetUp();
    if (IsSkipped()) return;
    root = sandbox->root();
    auto config = sandbox->read_config();
    config["mic_enabled"] = true;
    std::ofstream(sandbox->config_file(), std::ios::binary | std::ios::trunc) << config.dump(2);
    server = std::make_unique<test_support::SoundServer>(root / "sound");
    pulse_server.emplace("PULSE_SERVER", server->address());
  }
  void TearDown() override {
    pulse_server.reset();
    ProgramFixture::TearDown();
    if (server && HasFailure()) std::fprintf(stderr, "sound server log:\n%s\n", read_text(server->log_file()).c_str());
    server.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path root;
  std::unique_ptr<test_support::SoundServer> server;
  std::optional<test_support::ScopedEnv> pulse_server;
};

TEST_F(SoundServerRestartTest, TheSoundComesBackWithTheServer) {
  ASSERT_TRUE(server->start()) << "the test's sound server did not start";
  ASSERT_TRUE(sandbox->start());
  FakeGame game(root / "game", kGameExe);
  ASSERT_TRUE(game.ok());
  const auto work = sandbox->wait_for_recording(60s);
  ASSERT_TRUE(work.has_value()) << "no recording started";
  const auto started = std::chrono::steady_clock::now();

  std::this_thread::sleep_for(4s);  // sound before the server goes
  const double killed_at_s = seconds_since(started);
  server->kill_hard();
  std::this_thread::sleep_for(2s);  // a while without a server
  ASSERT_TRUE(server->start()) << "the test's sound server did not start again";
  const double back_at_s = seconds_since(started);
  // The program notices the server's return; give it time on a loaded machine.
  const bool renewed = wait_until(60s, [&] {
    return sandbox->log_text().find("声音服务已恢复") != std::string::npos;
  });
  EXPECT_TRUE(renewed) << "the program never noticed the server's return";
  const double renewed_at_s = seconds_since(started);
  std::this_thread::sleep_for(6s);  // sound after the server came back
  const double ended_at_s = seconds_since(started);
  game.quit();

  const fs::path saved = sandbox->out_dir() / (std::string(kGameName) + ".mp4");
  ASSERT_TRUE(wait_until(kSaveAfterStopBound, [&] { return fs::exists(saved); })) << sandbox->saved_files_text();

  // The file's clock starts a little before rec.mp4 showed: a second of
  // margin on either side of each slice.
  const auto before = mean_volume_db(saved, 1.0, killed_at_s - 1.0);
  const auto after = mean_volume_db(saved, renewed_at_s + 1.0, ended_at_s - 1.0);
  const auto mic_after = mean_volume_db(saved, renewed_at_s + 1.0, ended_at_s - 1.0, "bandpass=f=440:w=100:t=h");
  const auto game_after = mean_volume_db(saved, renewed_at_s + 1.0, ended_at_s - 1.0, "bandpass=f=1000:w=100:t=h");
  ASSERT_TRUE(before && after && mic_after && game_after) << "the audio could not be read";
  std::printf("mean volume: before the kill %.1f dB, after the return %.1f dB (440 Hz %.1f dB, 1 kHz %.1f dB); "
              "killed at %.1f s, back at %.1f s\n",
              *before, *after, *mic_after, *game_after, killed_at_s, back_at_s);
  // Silence reads about -91 dB; a loaded machine may drop some of the sound
  // of a slice, so only its being there is asked.
  EXPECT_GT(*before, -50.0);
  EXPECT_GT(*after, -50.0);
  EXPECT_GT(*mic_after, -60.0) << "the microphone stayed silent";
  EXPECT_GT(*game_after, -60.0) << "the game's sound stayed silent";
  EXPECT_TRUE(sandbox->stop());
}

}  // namespace
}  // namespace engine_test
