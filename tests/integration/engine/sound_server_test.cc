// The real program records while its sound server dies and comes back: the
// sound of the recording comes back with the server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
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
#include "game_window.h"
#include "program_run.h"
#include "save_bound.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kGameExe = "FakeGame.x86_64";
constexpr const char* kGameName = "FakeGame";

// A PulseAudio of the test's own, which it may kill and start again: a sink
// that plays a 1 kHz tone (the game) and a 440 Hz source (the microphone).
class SoundServer {
 public:
  explicit SoundServer(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_ / "runtime");
    fs::permissions(folder_ / "runtime", fs::perms::owner_all);
    std::ofstream(folder_ / "server.pa")
        << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << common::path_to_utf8(socket()) << "\n"
        << "load-module module-null-sink sink_name=game_sink\n"
        << "load-module module-sine sink=game_sink frequency=1000\n"
        << "load-module module-sine-source source_name=hum_mic frequency=440\n"
        << "set-default-sink game_sink\n"
        << "set-default-source hum_mic\n";
  }
  ~SoundServer() { kill_hard(); }

  fs::path socket() const { return folder_ / "native"; }
  std::string address() const { return "unix:" + common::path_to_utf8(socket()); }

  // Starts the daemon and waits until it answers.
  bool start() {
    pid_ = fork();
    if (pid_ == 0) {
      const int out = ::open(common::path_to_utf8(folder_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      close_range(3, ~0U, 0);
      setenv("HOME", common::path_to_utf8(folder_).c_str(), 1);
      setenv("XDG_RUNTIME_DIR", common::path_to_utf8(folder_ / "runtime").c_str(), 1);
      // The desktop's own sound server holds the server's name on the session bus.
      setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
      unsetenv("DISPLAY");
      const std::string script = common::path_to_utf8(folder_ / "server.pa");
      execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--disable-shm=yes", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ <= 0) return false;
    const std::string ask = "PULSE_SERVER='" + address() + "' pactl info >/dev/null 2>&1";
    return wait_until(30s, [&] { return std::system(ask.c_str()) == 0; });
  }

  // As a crash would end it.
  void kill_hard() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
};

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

class SoundServerRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
    root = fs::temp_directory_path() / ("ravlo-sound-it-" + std::to_string(::getpid()));
    sandbox = std::make_unique<ProgramSandbox>(root);
    sandbox->write_config(kGameName, kGameExe, "${game}");
    auto config = sandbox->read_config();
    config["mic_enabled"] = true;
    std::ofstream(sandbox->config_file(), std::ios::binary | std::ios::trunc) << config.dump(2);
    server = std::make_unique<SoundServer>(root / "sound");
    if (const char* was = std::getenv("PULSE_SERVER")) saved_address = was;
    setenv("PULSE_SERVER", server->address().c_str(), 1);
  }
  void TearDown() override {
    if (saved_address) {
      setenv("PULSE_SERVER", saved_address->c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
    if (sandbox && HasFailure()) std::fprintf(stderr, "program log:\n%s\n", sandbox->log_text().c_str());
    sandbox.reset();
    server.reset();
    if (HasFailure()) std::fprintf(stderr, "sound server log:\n%s\n", read_text(root / "sound" / "server.log").c_str());
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path root;
  std::unique_ptr<ProgramSandbox> sandbox;
  std::unique_ptr<SoundServer> server;
  std::optional<std::string> saved_address;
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
