// The real program and a muxer helper that never finishes (it can hang at its
// own shutdown; SIGSTOP has the same effect): the program ends it, keeps the
// file and records on. (A stopped helper cannot be left behind by a crash
// here: when the program dies its process group is orphaned, and the kernel
// sends a stopped member SIGHUP, which ends it. Freeing a folder of an
// orphaned helper is tested with real processes in the platform tests.)
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/path_text.h"
#include "game_window.h"
#include "program_fixture.h"
#include "save_bound.h"
#include "support/media_probe.h"
#include "support/proc_entries.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kGameExe = "StuckMuxGame.x86_64";
constexpr const char* kGameName = "StuckMuxGame";

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The muxer helper writing into `work`, found by its name and its arguments.
std::optional<pid_t> muxer_helper_of(const fs::path& work) {
  for (const auto& entry : test_support::proc_entries("/proc")) {
    if (entry.name != "obs-ffmpeg-mux") continue;
    std::string command = read_all(fs::path("/proc") / entry.id / "cmdline");
    if (command.find(common::path_to_utf8(work)) != std::string::npos) return std::stoi(entry.id);
  }
  return std::nullopt;
}

bool gone(pid_t pid) {
  const std::string state = test_support::state_of(pid);
  return state.empty() || state == "Z";
}

class StuckMuxerTest : public ProgramFixture {
 protected:
  StuckMuxerTest() : ProgramFixture(kGameName, kGameExe) {}
  void TearDown() override {
    // A helper the program failed to end would stay stopped for good.
    if (helper && !gone(*helper)) ::kill(*helper, SIGKILL);
    ProgramFixture::TearDown();
  }

  // A game recorded until frames reach the file; then its helper is stopped
  // for good. The work folder.
  std::optional<fs::path> record_and_stop_the_helper(FakeGame& game) {
    if (!game.ok()) return std::nullopt;
    auto work = sandbox->wait_for_recording(60s);
    if (!work) return std::nullopt;
    const bool grown = wait_until(60s, [&] {
      std::error_code ec;
      return fs::file_size(*work / "rec.mp4", ec) > 32 * 1024 && !ec;
    });
    if (!grown) return std::nullopt;
    std::this_thread::sleep_for(3s);  // a few fragments
    helper = muxer_helper_of(*work);
    if (!helper || ::kill(*helper, SIGSTOP) != 0) return std::nullopt;
    if (!wait_until(10s, [&] { return test_support::state_of(*helper) == "T"; })) return std::nullopt;
    return work;
  }

  void expect_playable(const fs::path& file) {
    const auto probe = test_support::probe_file(file);
    const auto* video = test_support::stream_of(probe, "video");
    ASSERT_NE(video, nullptr) << probe.dump();
    EXPECT_EQ(video->value("codec_name", ""), "hevc");
    ASSERT_TRUE(probe.contains("format")) << probe.dump();
    EXPECT_GT(std::stod(probe["format"].value("duration", "0")), 0.0) << probe.dump();
  }

  std::optional<pid_t> helper;
};

TEST_F(StuckMuxerTest, AHelperThatNeverEndsIsEndedTheFileSavedAndTheNextGameRecorded) {
  ASSERT_TRUE(sandbox->start());
  {
    FakeGame game(sandbox->root() / "game1", kGameExe);
    const auto work = record_and_stop_the_helper(game);
    ASSERT_TRUE(work.has_value()) << "no recording with a stopped helper";
    game.quit();
    // Neither stop comes; then the program ends the helper.
    ASSERT_TRUE(wait_until(kSaveAfterStopBound, [&] { return sandbox->saved_files().size() == 1 && !fs::exists(*work); }))
        << "saved: " << sandbox->saved_files_text();
  }
  EXPECT_TRUE(gone(*helper)) << "the stuck helper still lives";
  expect_playable(sandbox->saved_files().front());
  EXPECT_NE(sandbox->log_text().find("已结束卡住的混流进程"), std::string::npos);

  // The same run records the next game.
  {
    FakeGame game(sandbox->root() / "game2", kGameExe);
    ASSERT_TRUE(game.ok());
    ASSERT_TRUE(sandbox->wait_for_recording(60s).has_value()) << "the next game is not recorded";
    std::this_thread::sleep_for(3s);
    game.quit();
    ASSERT_TRUE(wait_until(kSaveAfterStopBound, [&] { return sandbox->saved_files().size() == 2; }))
        << "saved: " << sandbox->saved_files_text();
  }
  EXPECT_EQ(sandbox->log_text().find("录制内核无响应"), std::string::npos);
  EXPECT_TRUE(sandbox->stop());
}

}  // namespace
}  // namespace engine_test
