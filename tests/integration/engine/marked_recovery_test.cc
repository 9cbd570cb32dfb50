// The real program and a recording that only the settings' marker leads to
// (its save folder was renamed since): a start that cannot save it, or cannot
// reach its folder, keeps the way to it, and a later start saves it once the
// fault is gone.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "common/path_text.h"
#include "program_fixture.h"
#include "unit/engine/pinned_file.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> marker_of(const ProgramSandbox& sandbox) {
  const auto config = sandbox.read_config();
  if (!config.contains("recording") || !config["recording"].is_string()) return std::nullopt;
  return config["recording"].get<std::string>();
}

// Leaves what a recording into a former save folder leaves in `work` (a
// playable rec.mp4, the game's name, the name template) and points the
// settings' marker at it. Returns the recording's size (0: none made).
std::uintmax_t leave_marked_recording(ProgramSandbox& sandbox, const fs::path& work) {
  fs::create_directories(work);
  const std::string make_video = "ffmpeg -nostdin -v quiet -f lavfi -i testsrc=size=320x240:rate=30 -t 2 -c:v mpeg4 '" +
                                 common::path_to_utf8(work / "rec.mp4") + "'";
  EXPECT_EQ(std::system(make_video.c_str()), 0) << "needs ffmpeg";
  std::error_code ec;
  const std::uintmax_t file_bytes = fs::file_size(work / "rec.mp4", ec);
  const std::uintmax_t recorded_bytes = ec ? 0 : file_bytes;
  std::ofstream(work / "game.txt", std::ios::binary) << "Apex";
  std::ofstream(work / "tpl.txt", std::ios::binary) << "${game}-then";
  auto config = sandbox.read_config();
  config["recording"] = common::path_to_utf8(work);
  std::ofstream(sandbox.config_file(), std::ios::binary | std::ios::trunc) << config.dump(2);
  return recorded_bytes;
}

class MarkedRecoveryTest : public ProgramFixture {
 protected:
  MarkedRecoveryTest() : ProgramFixture("FakeGame", "FakeGame.x86_64", "${game}") {}
};

TEST_F(MarkedRecoveryTest, ARecordingThatCouldNotBeSavedIsSavedByALaterStart) {
  ProgramSandbox& sandbox = *this->sandbox;

  const fs::path former = sandbox.root() / "Former";
  const fs::path work = former / ".ravlo-tmp" / "1735823045";
  const std::uintmax_t recorded_bytes = leave_marked_recording(sandbox, work);
  ASSERT_GT(recorded_bytes, 0u);

  const std::string told = "通知：保存录像失败，原始文件在 " + common::path_to_utf8(work / "rec.mp4");
  {
    recorder::engine::testing::PinnedFile pin(work / "rec.mp4");
    if (!pin.pinned()) GTEST_SKIP() << "this file system cannot keep root from moving a file";
    ASSERT_TRUE(sandbox.start());
    ASSERT_TRUE(wait_until(60s, [&] { return sandbox.log_contains("录制内核已启动"); })) << sandbox.log_text();
    EXPECT_TRUE(sandbox.log_contains(told)) << sandbox.log_text();
    EXPECT_EQ(marker_of(sandbox), std::optional<std::string>(common::path_to_utf8(work))) << sandbox.read_config().dump();
    EXPECT_TRUE(sandbox.stop());
  }
  ASSERT_EQ(fs::file_size(work / "rec.mp4"), recorded_bytes);

  ASSERT_TRUE(sandbox.start());
  const fs::path saved = former / "Apex-then.mp4";
  ASSERT_TRUE(wait_until(60s, [&] { return fs::exists(saved) && !fs::exists(work); }))
      << "the recording stayed in " << work << "\n" << sandbox.log_text();
  EXPECT_EQ(fs::file_size(saved), recorded_bytes);
  EXPECT_TRUE(sandbox.saved_files().empty()) << sandbox.saved_files_text();
  // The settings are written by the recording thread; the file may come first.
  EXPECT_TRUE(wait_until(30s, [&] {
    const auto now = sandbox.read_config();
    return now.contains("pending") && now["pending"] == nlohmann::json::array({common::path_to_utf8(saved)}) &&
           !marker_of(sandbox).has_value();
  })) << sandbox.read_config().dump();
  EXPECT_TRUE(sandbox.stop());
}

// The former save folder is away for one start (a drive not mounted): that
// start keeps the marker and says so; the start after the drive is back saves.
TEST_F(MarkedRecoveryTest, ARecordingWhoseFolderIsAwayIsSavedOnceItIsBack) {
  ProgramSandbox& sandbox = *this->sandbox;

  const fs::path former = sandbox.root() / "Former";
  const fs::path work = former / ".ravlo-tmp" / "1735823045";
  const std::uintmax_t recorded_bytes = leave_marked_recording(sandbox, work);
  ASSERT_GT(recorded_bytes, 0u);

  const fs::path away = sandbox.root() / "Unmounted";
  fs::rename(former, away);
  ASSERT_TRUE(sandbox.start());
  ASSERT_TRUE(wait_until(60s, [&] { return sandbox.log_contains("录制内核已启动"); })) << sandbox.log_text();
  EXPECT_TRUE(sandbox.log_contains("工作目录现在无法访问（No such file or directory (2)），其中的录像在下次启动时再恢复：" +
                                   common::path_to_utf8(former / ".ravlo-tmp")))
      << sandbox.log_text();
  EXPECT_EQ(marker_of(sandbox), std::optional<std::string>(common::path_to_utf8(work))) << sandbox.read_config().dump();
  EXPECT_TRUE(sandbox.stop());
  ASSERT_FALSE(fs::exists(former));
  fs::rename(away, former);

  ASSERT_TRUE(sandbox.start());
  const fs::path saved = former / "Apex-then.mp4";
  ASSERT_TRUE(wait_until(60s, [&] { return fs::exists(saved) && !fs::exists(work); }))
      << "the recording stayed in " << work << "\n" << sandbox.log_text();
  EXPECT_EQ(fs::file_size(saved), recorded_bytes);
  EXPECT_TRUE(wait_until(30s, [&] {
    const auto now = sandbox.read_config();
    return now.contains("pending") && now["pending"] == nlohmann::json::array({common::path_to_utf8(saved)}) &&
           !marker_of(sandbox).has_value();
  })) << sandbox.read_config().dump();
  EXPECT_TRUE(sandbox.stop());
}

}  // namespace
}  // namespace engine_test
