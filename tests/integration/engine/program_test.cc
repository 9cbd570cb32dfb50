// The real program on the private desktop: it records a stand-in game and
// saves the file when the game exits, and a recording cut short by a killed
// process is saved at the next start.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.h"
#include "support/media_probe.h"
#include "support/proc_entries.h"
#include "game_window.h"
#include "program_fixture.h"
#include "save_bound.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kGameExe = "FakeGame.x86_64";
constexpr const char* kGameName = "FakeGame";

std::string local_stamp(std::int64_t unix_s) {
  const std::time_t time = static_cast<std::time_t>(unix_s);
  std::tm parts{};
  localtime_r(&time, &parts);
  std::array<char, 64> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%d %H-%M-%S", &parts);
  return text.data();
}

class ProgramRecordingTest : public ProgramFixture {
 protected:
  ProgramRecordingTest() : ProgramFixture(kGameName, kGameExe) {}

  // Records a game whose window is made as `options` say, until it exits.
  void record_until_exit(FakeGame::Options options);

  // Records with continuing after exit: the save window asks when the game exits.
  void continue_after_exit() {
    auto config = sandbox->read_config();
    config["continue_after_exit"] = true;
    std::ofstream(sandbox->config_file(), std::ios::binary | std::ios::trunc) << config.dump(2);
  }

  static bool save_window_visible() {
    return std::system("xdotool search --onlyvisible --name '^保存录像$' >/dev/null 2>&1") == 0;
  }

  // Keys typed into the focused window, as the user would.
  static bool keys(const std::string& arguments) {
    return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
  }

  // Records the stand-in game for a while with continuing after exit, then
  // lets it exit; the work folder of the recording.
  std::optional<fs::path> record_until_the_game_exits() {
    continue_after_exit();
    if (!sandbox->start()) return std::nullopt;
    FakeGame game(sandbox->root() / "game", kGameExe);
    if (!game.ok()) return std::nullopt;
    auto work = sandbox->wait_for_recording(60s);
    if (!work) return std::nullopt;
    std::this_thread::sleep_for(2s);
    game.quit();
    return work;
  }

  // The save window is up and its page has filled in the choice; it puts the
  // focus into the name field right after.
  bool wait_for_save_window() {
    const bool ready = wait_until(60s, [&] {
      return save_window_visible() && sandbox->log_text().find("save 页面调用 reveal_save") != std::string::npos;
    });
    if (ready) std::this_thread::sleep_for(1500ms);
    return ready;
  }
};

TEST_F(ProgramRecordingTest, RecordsTheGameAndSavesTheFileWhenItExits) { record_until_exit({}); }

// Bare Xlib programs and some older games never set _NET_WM_PID: the X
// server still knows whose window it is.
TEST_F(ProgramRecordingTest, RecordsAGameWhoseWindowNeverNamedItsProcess) {
  record_until_exit({.net_wm_pid = false});
}

void ProgramRecordingTest::record_until_exit(FakeGame::Options options) {
  ASSERT_TRUE(sandbox->start());
  FakeGame game(sandbox->root() / "game", kGameExe, options);
  ASSERT_TRUE(game.ok());
  const auto work = sandbox->wait_for_recording(60s);
  ASSERT_TRUE(work.has_value()) << "no recording started";
  const std::int64_t started_at_s = std::stoll(common::path_to_utf8(work->filename()));

  std::this_thread::sleep_for(3s);  // the length of the recording
  game.quit();
  const fs::path expected = sandbox->out_dir() / (std::string(kGameName) + "_" + local_stamp(started_at_s) + ".mp4");
  ASSERT_TRUE(wait_until(kSaveAfterStopBound, [&] { return fs::exists(expected) && !fs::exists(*work); }))
      << "missing " << expected << "; saved: " << sandbox->saved_files_text();

  const auto probe = test_support::probe_file(expected);
  const auto* video = test_support::stream_of(probe, "video");
  const auto* audio = test_support::stream_of(probe, "audio");
  ASSERT_NE(video, nullptr) << probe.dump();
  ASSERT_NE(audio, nullptr) << probe.dump();
  EXPECT_EQ(video->value("codec_name", ""), "hevc");
  EXPECT_EQ(test_support::header_frame_rate(expected), "60/1");
  EXPECT_EQ(video->value("height", 0), 480);
  EXPECT_EQ(audio->value("codec_name", ""), "aac");
  EXPECT_GT(std::stod(probe["format"].value("duration", "0")), 0.0);
  EXPECT_TRUE(sandbox->stop());
}

// The whole road of a choice: the recording thread stores it, the save page
// shows it, resolve_choice hands the typed name over, the file is saved.
TEST_F(ProgramRecordingTest, ANameTypedIntoTheSaveWindowNamesTheRecording) {
  if (!keys("version")) GTEST_SKIP() << "needs xdotool";
  const auto work = record_until_the_game_exits();
  ASSERT_TRUE(work.has_value()) << "no recording started";
  ASSERT_TRUE(wait_for_save_window()) << "the save window never showed";

  // Plain letters: xdotool types other characters by remapping a key for
  // each, which a loaded desktop may read before the remap lands.
  ASSERT_TRUE(keys("type --delay 40 'good round'"));
  ASSERT_TRUE(keys("key Return"));
  const fs::path expected = sandbox->out_dir() / "good round.mp4";
  ASSERT_TRUE(wait_until(kSaveAfterStopBound, [&] { return fs::exists(expected) && !fs::exists(*work); }))
      << "saved: " << sandbox->saved_files_text();
  EXPECT_EQ(sandbox->saved_files(), std::vector<fs::path>{expected});
  const auto probe = test_support::probe_file(expected);
  const auto* video = test_support::stream_of(probe, "video");
  ASSERT_NE(video, nullptr) << probe.dump();
  EXPECT_EQ(video->value("codec_name", ""), "hevc");
  EXPECT_GT(std::stod(probe["format"].value("duration", "0")), 0.0);
  // Named by the user: nothing waits in the pending list, and the window goes.
  EXPECT_TRUE(wait_until(30s, [&] { return !save_window_visible(); }));
  const auto config = sandbox->read_config();
  EXPECT_TRUE(!config.contains("pending") || config["pending"].empty()) << config.dump();
  EXPECT_TRUE(sandbox->stop());
}

// Continue: the window is hidden, the output resumes on the desktop and the
// same work folder keeps growing.
TEST_F(ProgramRecordingTest, ContinueInTheSaveWindowRecordsTheDesktop) {
  if (!keys("version")) GTEST_SKIP() << "needs xdotool";
  const auto work = record_until_the_game_exits();
  ASSERT_TRUE(work.has_value()) << "no recording started";
  ASSERT_TRUE(wait_for_save_window()) << "the save window never showed";
  // From the name field: the discard link, then the continue button.
  ASSERT_TRUE(keys("key Tab Tab space"));
  ASSERT_TRUE(wait_until(60s, [&] {
    return sandbox->log_text().find("已确认桌面首帧并恢复录制桌面") != std::string::npos;
  }));
  EXPECT_TRUE(wait_until(30s, [] { return !save_window_visible(); }));
  const fs::path file = *work / "rec.mp4";
  std::error_code ec;
  const auto size_then = fs::file_size(file, ec);
  EXPECT_TRUE(wait_until(60s, [&] {
    std::error_code later;
    const auto size_now = fs::file_size(file, later);
    return !later && size_now > size_then;
  })) << "the desktop is not written into the same file";
  EXPECT_TRUE(sandbox->saved_files().empty());
  EXPECT_TRUE(sandbox->stop());
}

// What the program costs while it waits for a game: no web process without a
// window, and a software renderer sized to the canvas's work rather than to
// the machine (each of llvmpipe's threads is woken for every frame).
TEST_F(ProgramRecordingTest, TheWaitingProgramRunsNoWebProcessAndTwoRendererThreads) {
  unsetenv("LP_NUM_THREADS");  // the program's own choice, not the caller's
  ASSERT_TRUE(sandbox->start());
  ASSERT_TRUE(wait_until(60s, [&] { return sandbox->log_text().find("录制内核已启动") != std::string::npos; }))
      << "the recording thread did not come up";
  std::this_thread::sleep_for(2s);  // anything started lazily has had its chance
  int renderer_threads = 0;
  for (const auto& thread : test_support::proc_entries(fs::path("/proc") / std::to_string(sandbox->pid()) / "task")) {
    if (thread.name.rfind("llvmpipe", 0) == 0) ++renderer_threads;
  }
  EXPECT_EQ(renderer_threads, 2);
  for (const auto& process : test_support::proc_entries("/proc")) {
    if (process.parent != sandbox->pid() || process.state == "Z") continue;
    EXPECT_NE(process.name.rfind("WebKit", 0), 0u) << process.name << " runs while no window is open";
  }
  EXPECT_TRUE(sandbox->stop());
}

TEST_F(ProgramRecordingTest, KilledRecordingIsSavedAtTheNextStart) {
  ASSERT_TRUE(sandbox->start());
  std::optional<fs::path> work;
  {
    FakeGame game(sandbox->root() / "game", kGameExe);
    ASSERT_TRUE(game.ok());
    work = sandbox->wait_for_recording(60s);
    ASSERT_TRUE(work.has_value()) << "no recording started";
    // Mid-recording: frames have reached the file.
    ASSERT_TRUE(wait_until(60s, [&] {
      std::error_code ec;
      return fs::file_size(*work / "rec.mp4", ec) > 64 * 1024 && !ec;
    }));
    sandbox->kill_hard();
    // The muxer finishes the file once its pipe closes; a restart comes after that.
    ASSERT_TRUE(wait_until(60s, [&] { return !process_mentions(common::path_to_utf8(*work)); }));
  }
  EXPECT_EQ(work->parent_path(), sandbox->out_dir() / ".ravlo-tmp");
  EXPECT_TRUE(fs::exists(*work / "rec.mp4"));
  EXPECT_EQ(sandbox->read_config().value("recording", std::string()), common::path_to_utf8(*work));
  EXPECT_TRUE(sandbox->saved_files().empty());

  ASSERT_TRUE(sandbox->start());
  ASSERT_TRUE(wait_until(60s, [&] { return !fs::exists(*work) && !sandbox->saved_files().empty(); }))
      << sandbox->saved_files_text();
  const auto saved = sandbox->saved_files();
  ASSERT_EQ(saved.size(), 1u);
  const std::int64_t started_at_s = std::stoll(common::path_to_utf8(work->filename()));
  EXPECT_EQ(common::path_to_utf8(saved.front().filename()), std::string(kGameName) + "_" + local_stamp(started_at_s) + ".mp4");
  const auto probe = test_support::probe_file(saved.front());
  const auto* video = test_support::stream_of(probe, "video");
  ASSERT_NE(video, nullptr) << probe.dump();
  EXPECT_EQ(video->value("codec_name", ""), "hevc");
  EXPECT_GT(std::stod(probe["format"].value("duration", "0")), 0.0);

  ASSERT_TRUE(wait_until(30s, [&] {
    const auto config = sandbox->read_config();
    return config.contains("pending") && config["pending"].is_array() && !config["pending"].empty();
  })) << sandbox->read_config().dump();
  const auto config = sandbox->read_config();
  EXPECT_EQ(config["pending"], nlohmann::json::array({common::path_to_utf8(saved.front())}));
  EXPECT_TRUE(!config.contains("recording") || config["recording"].is_null()) << config.dump();
  EXPECT_TRUE(sandbox->stop());
}

// Recovery never looks into a linked work root, so nothing is recorded there
// either: the user is told why the game is not recorded, nothing arrives
// where the link leads, and after a kill -9 a new start hides nothing.
TEST_F(ProgramRecordingTest, ALinkedWorkRootRecordsNothingAndSaysWhy) {
  const fs::path elsewhere = sandbox->root() / "Elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "notes.txt", std::ios::binary) << "mine";
  const fs::path work_root = sandbox->out_dir() / ".ravlo-tmp";
  fs::create_directories(sandbox->out_dir());
  fs::create_directory_symlink(elsewhere, work_root);
  const std::string told = "通知：开始录制 FakeGame 失败：无法创建工作文件夹：工作目录 .ravlo-tmp 是链接，不是真正的文件夹：" +
                           common::path_to_utf8(work_root);
  auto times_told = [&] {
    const std::string log = sandbox->log_text();
    int count = 0;
    for (auto at = log.find(told); at != std::string::npos; at = log.find(told, at + 1)) ++count;
    return count;
  };
  auto only_the_users_file = [&] {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(elsewhere)) entries.push_back(entry.path());
    return entries == std::vector<fs::path>{elsewhere / "notes.txt"};
  };

  ASSERT_TRUE(sandbox->start());
  FakeGame game(sandbox->root() / "game", kGameExe);
  ASSERT_TRUE(game.ok());
  ASSERT_TRUE(wait_until(60s, [&] { return times_told() == 1; })) << sandbox->log_text();
  EXPECT_TRUE(only_the_users_file());

  sandbox->kill_hard();
  ASSERT_TRUE(sandbox->start());
  // The game still runs: the new start tries once and is told the same.
  ASSERT_TRUE(wait_until(60s, [&] { return times_told() == 2; })) << sandbox->log_text();
  EXPECT_TRUE(only_the_users_file());
  std::stringstream notes;
  notes << std::ifstream(elsewhere / "notes.txt", std::ios::binary).rdbuf();
  EXPECT_EQ(notes.str(), "mine");
  EXPECT_TRUE(sandbox->saved_files().empty()) << sandbox->saved_files_text();
  const auto config = sandbox->read_config();
  EXPECT_TRUE(!config.contains("pending") || config["pending"].empty()) << config.dump();
  EXPECT_TRUE(sandbox->stop());
}

// The save folder renamed under a running recording: the program says so
// (not "low disk"), and the file, which went along, is saved at once into the
// renamed folder, as the next start would, so that no later recording's
// marker can make it forgotten.
TEST_F(ProgramRecordingTest, ASaveFolderRenamedMidRecordingIsSaidAsItIsAndSavedWhereItWent) {
  ASSERT_TRUE(sandbox->start());
  FakeGame game(sandbox->root() / "game", kGameExe);
  ASSERT_TRUE(game.ok());
  const auto work = sandbox->wait_for_recording(60s);
  ASSERT_TRUE(work.has_value()) << "no recording started";
  ASSERT_TRUE(wait_until(60s, [&] {
    std::error_code ec;
    return fs::file_size(*work / "rec.mp4", ec) > 64 * 1024 && !ec;
  }));

  const fs::path renamed = sandbox->root() / "Videos-renamed";
  fs::rename(sandbox->out_dir(), renamed);
  const fs::path moved = fs::canonical(renamed / ".ravlo-tmp" / work->filename());
  ASSERT_TRUE(wait_until(kSaveAfterStopBound, [&] {
    return sandbox->log_text().find("录制中文件夹被移走，录像已保存到") != std::string::npos;
  })) << sandbox->log_text();

  const std::string log = sandbox->log_text();
  EXPECT_NE(log.find("保存目录不可用，已停止录制：No such file or directory (2)"), std::string::npos) << log;
  EXPECT_EQ(log.find("硬盘空间不足"), std::string::npos) << log;
  std::vector<fs::path> saved;
  for (const auto& entry : fs::directory_iterator(renamed)) {
    if (entry.path().extension() == ".mp4") saved.push_back(fs::canonical(entry.path()));
  }
  ASSERT_EQ(saved.size(), 1u) << log;
  EXPECT_NE(log.find("录制中文件夹被移走，录像已保存到 " + common::path_to_utf8(saved.front())), std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(moved));
  // The settings are written by the recording thread; the log line may come first.
  EXPECT_TRUE(wait_until(30s, [&] {
    const auto config = sandbox->read_config();
    return config.contains("pending") && config["pending"] == nlohmann::json::array({common::path_to_utf8(saved.front())}) &&
           (!config.contains("recording") || config["recording"].is_null());
  })) << sandbox->read_config().dump();
  const auto probe = test_support::probe_file(saved.front());
  ASSERT_NE(test_support::stream_of(probe, "video"), nullptr) << probe.dump();
  EXPECT_GT(std::stod(probe["format"].value("duration", "0")), 0.0);
  EXPECT_TRUE(sandbox->stop());
}

}  // namespace
}  // namespace engine_test
