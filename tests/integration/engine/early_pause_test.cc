// A recording paused and resumed right after its start, before the encoder
// has passed a frame, on real libobs. libobs 29 wedges such an output: every
// later video frame is dropped, no packet reaches the muxer, neither stop
// comes and releasing the output waits for good. The case runs in a child
// process the parent waits for with a bound, so a wedge fails the test
// instead of hanging it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/log/log.h"
#include "common/path_text.h"
#include "recorder/capture/desktop_lookup.h"
#include "recorder/obs/startup.h"
#include "recorder/output/recording_output.h"
#include "support/media_probe.h"
#include "support/test_env.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildVariable = "RAVLO_EARLY_PAUSE_CHILD";
// The child's stop waits one window for its signal; a wedge then shows in
// its log and its exit, well inside the parent's bound.
constexpr auto kChildStopWindow = 20s;
// Start-up, a few seconds of recording, a regular and a forced stop, the end
// of a stuck output and the teardown, on a loaded machine.
constexpr auto kChildBound = 180s;

// What the recording output logs when it ends an output on the libobs
// worker because no packet would ever complete its stop.
constexpr std::string_view kEndedOnWorkerRecord = "ended it on the libobs worker";

// The child's part: the recording, then its file.
TEST(EarlyPauseChild, Body) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "run by EarlyPauseTest";
  // Set when the output had to be ended on the libobs worker: it waited for a
  // video packet that never came, as a wedged output does.
  static std::atomic<bool> ended_on_worker{false};
  common::set_log_sink([](common::LogLevel, std::string_view target, std::string_view message) {
    if (message.find(kEndedOnWorkerRecord) != std::string_view::npos) ended_on_worker = true;
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(target.size()), target.data(),
                 static_cast<int>(message.size()), message.data());
  });
  const fs::path root = std::getenv(kChildVariable);
  fs::create_directories(root / "obs");
  fs::create_directories(root / "work");
  recorder::obs::StartupOptions options;
  options.module_config_dir = common::path_to_utf8(root / "obs");
  options.desktop = recorder::capture::platform_desktop_lookup();
  auto started = recorder::obs::start_obs(options);
  ASSERT_TRUE(started.ok()) << started.error();
  auto context = std::make_unique<recorder::obs::SceneContext>(std::move(started).value());
  ASSERT_TRUE(recorder::obs::reset_video(*context, 852, 480).ok());

  const fs::path file = root / "work" / "rec.mp4";
  {
    recorder::output::OutputRequest request;
    request.session_id = 1;
    request.game = "Early";
    request.file_path = common::path_to_utf8(file);
    request.width = 852;
    request.height = 480;
    auto output = recorder::output::RecordingOutput::create_and_start(*context, request);
    ASSERT_TRUE(output.ok()) << output.error();
    auto& recording = *output.value();
    recording.set_signal_timeout(kChildStopWindow);

    // At once: the encoder has not passed a frame yet. The pause lasts a
    // moment, as one for the save window does.
    auto paused = recording.pause();
    std::this_thread::sleep_for(1s);
    auto resumed = recording.resume();
    EXPECT_TRUE(paused.ok()) << paused.error();
    EXPECT_TRUE(resumed.ok()) << resumed.error();
    std::this_thread::sleep_for(3s);
    // Ended as the program ends a recording. Debian's muxer helper can hang
    // at its own shutdown on a loaded machine, whatever came before; neither
    // stop comes then, and ending the helper frees the output with its file.
    // A wedged output has no helper holding it up: it is ended on the worker.
    auto stopped = recording.stop();
    if (!stopped.ok()) {
      std::fprintf(stderr, "the regular stop failed: %s\n", stopped.error().c_str());
      auto forced = recording.force_stop();
      if (!forced.ok()) {
        std::fprintf(stderr, "the forced stop failed: %s\n", forced.error().c_str());
        auto ended = recording.end_stuck_output();
        ASSERT_TRUE(ended.ok()) << "the output could not be ended: " << ended.error();
      }
    }
    EXPECT_FALSE(ended_on_worker) << "the output wedged: it waited for a video packet that never came";
  }
  context.reset();

  const auto probe = test_support::probe_file(file);
  const auto* video = test_support::stream_of(probe, "video");
  ASSERT_NE(video, nullptr) << "no video in " << common::path_to_utf8(file) << ": " << probe.dump();
  ASSERT_TRUE(probe.contains("format")) << probe.dump();
  EXPECT_GT(std::stod(probe["format"].value("duration", "0")), 0.0) << probe.dump();
}

TEST(EarlyPauseTest, APauseBeforeTheFirstFrameStillGivesASavedRecording) {
  if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
  const test_support::TempFolder temp("ravlo-early-pause");
  const fs::path& root = temp.path();
  const fs::path log = root / "child.log";

  // Everything the child needs is made before the fork: it only execs.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.push_back(std::string(kChildVariable) + "=" + common::path_to_utf8(root));
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(log_fd, 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Its own process group: a wedged child is ended with its muxer helper.
    ::setpgid(0, 0);
    ::dup2(log_fd, STDOUT_FILENO);
    ::dup2(log_fd, STDERR_FILENO);
    ::execle("/proc/self/exe", "early_pause_child", "--gtest_filter=EarlyPauseChild.Body",
             static_cast<char*>(nullptr), envp.data());
    ::_exit(127);
  }
  ::close(log_fd);
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + kChildBound;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t got = ::waitpid(child, &status, WNOHANG);
    if (got == child) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  if (!ended) {
    ::kill(-child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  std::ifstream in(log);
  const std::string child_log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(ended) << "the recording hung past " << kChildBound.count() << " s:\n" << child_log;
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << child_log;
}

}  // namespace
}  // namespace engine_test
