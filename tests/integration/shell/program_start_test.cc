// The real program's start on the private desktop: one program per settings
// folder, also when a second start has a runtime folder of its own, and a
// settings file that is not a regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/path_text.h"
#include "integration/engine/game_window.h"
#include "program.h"
#include "support/media_probe.h"
#include "support/recording_settings.h"

namespace shell_program {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::pump_until;

constexpr const char* kGameExe = "FakeGame.x86_64";
constexpr const char* kGameName = "FakeGame";

class ProgramStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
    home = fs::temp_directory_path() / (std::string("ravlo-start-") + std::to_string(::getpid()));
    fs::remove_all(home);
    program.emplace(home);
    ASSERT_TRUE(screen.open());
  }
  void TearDown() override {
    if (program && HasFailure()) std::fprintf(stderr, "program log:\n%s\n", program->log_text().c_str());
    program.reset();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  fs::path out_dir() const { return home / "Videos"; }

  // Settings that record the stand-in game through its monitor at 480 lines.
  void write_recording_config() {
    const auto config = testing_support::recording_settings(kGameName, kGameExe, out_dir(),
                                                            "${game}_${time:YYYY-MM-DD HH-mm-ss}", 480);
    fs::create_directories(program->config_dir());
    fs::create_directories(out_dir());
    std::ofstream(program->config_dir() / "config.json") << config.dump(2);
  }

  std::optional<fs::path> find_work_folder() const {
    std::error_code ec;
    for (fs::directory_iterator it(out_dir() / ".ravlo-tmp", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      if (fs::exists(it->path() / "rec.mp4")) return it->path();
    }
    return std::nullopt;
  }

  std::vector<fs::path> saved_files() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(out_dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".mp4") files.push_back(it->path());
    }
    return files;
  }

  int start_lines() const {
    std::ifstream log(program->log_file());
    std::string line;
    int starts = 0;
    while (std::getline(log, line)) starts += line.find("启动，参数") != std::string::npos ? 1 : 0;
    return starts;
  }

  fs::path home;
  std::optional<Program> program;
  Screen screen;
};

TEST_F(ProgramStartTest, SecondProgramWithItsOwnRuntimeFolderNeverRunsBesideARecordingOne) {
  write_recording_config();
  // Its settings window (and the window's web process) exists before the recording starts.
  const pid_t first = program->start({});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(pump_until([&] { return screen.find("Ravlo 设置").has_value(); }, 30s)) << "no settings window";

  engine_test::FakeGame game(home / "game", kGameExe);
  ASSERT_TRUE(game.ok());
  std::optional<fs::path> work;
  ASSERT_TRUE(pump_until(
      [&] {
        work = find_work_folder();
        std::error_code ec;
        return work && fs::file_size(*work / "rec.mp4", ec) > 64 * 1024 && !ec;
      },
      30s))
      << "no recording reached its file";
  const auto recorded_from = std::chrono::steady_clock::now();

  // As after su, ssh -X or a second login: the same settings, another runtime folder.
  const fs::path other_runtime = home / "runtime-other";
  fs::create_directories(other_runtime);
  fs::permissions(other_runtime, fs::perms::owner_all);
  const pid_t second = program->start({}, {{"XDG_RUNTIME_DIR", common::path_to_utf8(other_runtime)}}, home / "second.txt");
  ASSERT_GT(second, 0);
  EXPECT_EQ(program->wait_exit(second, 30s), std::optional<int>(0)) << "the second start went on running";
  EXPECT_EQ(start_lines(), 1) << "the second start set itself up beside the first";
  EXPECT_TRUE(fs::exists(*work / "rec.mp4")) << "the recording was taken from the first program";

  std::this_thread::sleep_for(3s);  // more of the recording after the second start
  game.quit();
  const auto recorded_until = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return !fs::exists(*work) && !saved_files().empty(); }, 60s))
      << "the recording was not saved";
  const auto saved = saved_files();
  ASSERT_EQ(saved.size(), 1u) << "the game's recording was split";
  EXPECT_EQ(common::path_to_utf8(saved.front().filename()).rfind(std::string(kGameName) + "_", 0), 0u) << saved.front();
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(out_dir() / ".ravlo-tmp", ec) || ec) << "a work folder was left behind";

  const auto probe = test_support::probe_file(saved.front());
  ASSERT_NE(test_support::stream_of(probe, "video"), nullptr) << probe.dump();
  const double duration_s = std::stod(probe["format"].value("duration", "0"));
  const double seen_s = std::chrono::duration<double>(recorded_until - recorded_from).count();
  EXPECT_GE(duration_s, seen_s - 2.0) << "the file holds less than the time it was seen recording";
  EXPECT_FALSE(program->wait_exit(first, 100ms).has_value()) << "the first program ended";
}

TEST_F(ProgramStartTest, FifoNamedConfigJsonStartsOnTheBuiltInSettingsAndStaysAFifo) {
  fs::create_directories(program->config_dir());
  const fs::path config_file = program->config_dir() / "config.json";
  ASSERT_EQ(::mkfifo(config_file.c_str(), 0600), 0);

  const pid_t pid = program->start({"--autostart"});
  ASSERT_GT(pid, 0);
  const std::string warning = "读配置失败 " + common::path_to_utf8(config_file) + "：不是普通文件（命名管道）；改用内置设置";
  EXPECT_TRUE(pump_until([&] { return program->log_contains(warning); }, 30s)) << "no warning";
  // The built-in settings want autostart; the repair runs only for them.
  EXPECT_TRUE(pump_until([&] { return program->log_contains("开机自启"); }, 30s)) << "not the built-in settings";
  EXPECT_FALSE(program->wait_exit(pid, 1s).has_value()) << "the program ended";
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(config_file)));
  for (const auto& entry : fs::directory_iterator(program->config_dir())) {
    EXPECT_NE(common::path_to_utf8(entry.path().filename()).rfind("config.json.bad-", 0), 0u) << "moved before any save";
  }
}

}  // namespace
}  // namespace shell_program
