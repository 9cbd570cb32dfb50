// The real program and a muxer helper that never finishes (it can hang at its
// own shutdown; SIGSTOP has the same effect): the program ends it, keeps the
// file, says it may be cut and records on. And one that is slow to finish, on
// a slow save folder: it is left to finish its file. (A stopped helper cannot be left behind by a crash
// here: when the program dies its process group is orphaned, and the kernel
// sends a stopped member SIGHUP, which ends it. Freeing a folder of an
// orphaned helper is tested with real processes in the platform tests.)
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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
#include "support/slow_share.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kGameExe = "StuckMuxGame.x86_64";
constexpr const char* kGameName = "StuckMuxGame";
constexpr const char* kNextExe = "NextMuxGame.x86_64";
constexpr const char* kNextName = "NextMuxGame";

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

  int times_logged(const std::string& text) const {
    const std::string log = sandbox->log_text();
    int count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
  }
  int starts_logged() const { return times_logged(std::string("开始录制 ") + kNextName); }

  std::optional<pid_t> helper;
};

// The next game starts as the first exits. The stop ends the helper once
// it has not ended in a few seconds: within the regular stop, whose window
// it never runs out, and the next game is recorded in the same run.
TEST_F(StuckMuxerTest, AHelperThatNeverEndsIsEndedWithinTheStopAndTheNextGameRecorded) {
  auto config = sandbox->read_config();
  config["games"].push_back({{"name", kNextName}, {"exes", {kNextExe}}, {"enabled", true}});
  std::ofstream(sandbox->config_file(), std::ios::binary | std::ios::trunc) << config.dump(2);
  ASSERT_TRUE(sandbox->start());
  std::optional<FakeGame> next;
  {
    FakeGame game(sandbox->root() / "game1", kGameExe);
    const auto work = record_and_stop_the_helper(game);
    ASSERT_TRUE(work.has_value()) << "no recording with a stopped helper";
    game.quit();
    next.emplace(sandbox->root() / "game2", kNextExe);
    ASSERT_TRUE(next->ok());
    ASSERT_TRUE(wait_until(kSaveAfterStopBound, [&] { return sandbox->saved_files().size() == 1 && !fs::exists(*work); }))
        << "saved: " << sandbox->saved_files_text();
  }
  EXPECT_TRUE(gone(*helper)) << "the stuck helper still lives";
  expect_playable(sandbox->saved_files().front());
  const std::string log = sandbox->log_text();
  EXPECT_NE(log.find("已结束卡住的混流进程"), std::string::npos) << log;
  EXPECT_EQ(log.find("常规停止录制输出失败"), std::string::npos) << "the regular stop ran out its window:\n" << log;
  // Saved, and the user told that it may be cut.
  const std::string cut_notice = std::string("通知：录制 ") + kGameName + " 的录像可能不完整：混流进程被停住，已被结束";
  EXPECT_NE(log.find(cut_notice), std::string::npos) << log;

  // The same run records the next game, started at the first one's exit.
  ASSERT_TRUE(wait_until(kSaveAfterStopBound, [&] { return starts_logged() == 1; }))
      << "the next game is not recorded:\n" << sandbox->log_text();
  ASSERT_TRUE(sandbox->wait_for_recording(60s).has_value());
  std::this_thread::sleep_for(3s);
  next->quit();
  ASSERT_TRUE(wait_until(kSaveAfterStopBound, [&] { return sandbox->saved_files().size() == 2; }))
      << "saved: " << sandbox->saved_files_text();
  EXPECT_EQ(sandbox->log_text().find("录制内核无响应"), std::string::npos);
  EXPECT_EQ(times_logged("可能不完整"), 1) << "the next game's recording, stopped as usual, is said to be cut:\n"
                                           << sandbox->log_text();
  EXPECT_TRUE(sandbox->stop());
}

// A helper stopped as soon as it starts, before it wrote a single fragment:
// the stop ends it, the save finds no recording in what is left, and the
// user is told that game's recording was not made (not that it may be cut).
TEST_F(StuckMuxerTest, AHelperStoppedFromItsStartLeavesNoRecordingAndTheUserIsToldSo) {
  ASSERT_TRUE(sandbox->start());
  FakeGame game(sandbox->root() / "game1", kGameExe);
  ASSERT_TRUE(game.ok());
  ASSERT_TRUE(wait_until(60s, [&] {
    helper = muxer_helper_of(sandbox->out_dir());
    return helper.has_value();
  })) << "no muxer helper started:\n" << sandbox->log_text();
  ASSERT_EQ(::kill(*helper, SIGSTOP), 0);
  ASSERT_TRUE(wait_until(10s, [&] { return test_support::state_of(*helper) == "T"; }));
  std::this_thread::sleep_for(3s);  // what the game shows piles up before the helper
  game.quit();

  const std::string none_notice =
      std::string("通知：录制 ") + kGameName + " 没有生成录像文件：混流进程被停住，已被结束";
  ASSERT_TRUE(wait_until(kSaveAfterStopBound, [&] { return times_logged(none_notice) > 0; }))
      << sandbox->log_text();
  EXPECT_TRUE(wait_until(20s, [&] { return gone(*helper); })) << "the stuck helper still lives";
  EXPECT_EQ(times_logged(none_notice), 1) << sandbox->log_text();
  EXPECT_EQ(times_logged("可能不完整"), 0) << "told of a file that is not there:\n" << sandbox->log_text();
  EXPECT_TRUE(sandbox->saved_files().empty()) << sandbox->saved_files_text();
  std::error_code ec;
  const bool work_root_empty = fs::is_empty(sandbox->out_dir() / ".ravlo-tmp", ec);
  EXPECT_TRUE(work_root_empty || ec == std::errc::no_such_file_or_directory) << "a work folder is left";
  EXPECT_TRUE(sandbox->stop());
}

// On a save folder slower than the recording's own data the helper is still
// writing when its input closes, a fragment a call that lasts seconds: it is
// left to finish, the recording is saved whole, and nobody is told of a cut.
TEST_F(StuckMuxerTest, OnASlowShareTheHelperIsLeftToFinishItsFile) {
  // Below the 480-line recording's data (about 60 KB/s here): the last
  // fragments are written for seconds after the game exits.
  test_support::SlowShare share(RAVLO_SLOW_FOLDER_SCRIPT, sandbox->out_dir(), sandbox->root() / "share", 40000);
  if (!share.mounted()) GTEST_SKIP() << "cannot mount a FUSE file system here (root, /dev/fuse, python3-fusepy)";
  ASSERT_TRUE(sandbox->start());
  double recorded_s = 0;
  {
    FakeGame game(sandbox->root() / "game1", kGameExe);
    ASSERT_TRUE(game.ok());
    ASSERT_TRUE(sandbox->wait_for_recording(60s).has_value());
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(12s);  // a few fragments
    recorded_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    game.quit();
    ASSERT_TRUE(wait_until(kSaveAfterStopBound, [&] { return sandbox->saved_files().size() == 1; }))
        << "saved: " << sandbox->saved_files_text();
  }
  const fs::path file = sandbox->saved_files().front();
  expect_playable(file);
  const auto probe = test_support::probe_file(file);
  const auto* video = test_support::stream_of(probe, "video");
  ASSERT_NE(video, nullptr) << probe.dump();
  EXPECT_GE(std::stod(video->value("duration", "0")), recorded_s - 1.0) << "the recording was cut: " << probe.dump();
  EXPECT_EQ(test_support::run_command("ffmpeg -v error -i '" + common::path_to_utf8(file) + "' -f null - 2>&1"), "")
      << "the file breaks off";
  const std::string log = sandbox->log_text();
  EXPECT_EQ(log.find("已结束卡住的混流进程"), std::string::npos) << log;
  EXPECT_EQ(log.find("可能不完整"), std::string::npos) << log;
  EXPECT_TRUE(sandbox->stop());
}

}  // namespace
}  // namespace engine_test
