// The recording loop on real libobs, the real platform layer and a stand-in
// game on the private desktop: record, save, continue on the desktop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "common/path_text.h"
#include "support/media_probe.h"
#include "support/test_env.h"
#include "common/log/log.h"
#include "game_window.h"
#include "recorder/capture/desktop_lookup.h"
#include "recorder/engine/obs_capture.h"
#include "recorder/engine/platform_adapter.h"
#include "recorder/engine/recorder.h"
#include "recorder/engine/system_ports.h"
#include "recorder/obs/startup.h"
#include "unit/engine/fakes.h"

namespace recorder::engine {
namespace {

namespace fs = std::filesystem;
using testing::FakeShell;
using testing::ReplyProbe;

// Runs the real Recorder against a live libobs scene, the real system clock and platform, and a
// FakeShell that records statuses, notifications, config and pending choices for the tests to
// check.
class RecorderOnLibobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this variable the case is skipped before anything is created, so TearDown only
    // resets empty members.
    if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
    // The recorder's records go to the test's output, to read when a case fails.
    common::set_log_sink([](common::LogLevel, std::string_view target, std::string_view message) {
      // The string_views need not end in a null, so each is printed with an explicit length.
      std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(target.size()), target.data(),
                   static_cast<int>(message.size()), message.data());
    });
    // Emplaced here rather than at construction so a skipped case never creates the folder; every
    // later path hangs off root.
    temp.emplace("ravlo-engine-it");
    root = temp->path();
    fs::create_directories(root / "obs");
    obs::StartupOptions options;
    options.module_config_dir = common::path_to_utf8(root / "obs");
    options.desktop = capture::platform_desktop_lookup();
    // Capture is looked up on the platform desktop, and OBS keeps its module config under root/obs
    // so runs do not share state.
    auto started = obs::start_obs(options);
    // A failed start ends SetUp here, leaving context, capture and recorder null.
    ASSERT_TRUE(started.ok()) << started.error();
    context = std::make_unique<obs::SceneContext>(std::move(started).value());
    // The capture is built on *context, so it must be destroyed before the context; TearDown keeps
    // that order.
    capture = std::make_unique<ObsCapture>(*context);

    // The test keeps the sending end to inject choices and tray commands, while the recorder reads
    // the receiving end through the inbox.
    auto [tx, rx] = common::make_channel<RecorderMsg>();
    sender = std::move(tx);
    inbox = std::make_unique<ChannelInbox>(std::move(rx));
    config::Config& settings = shell.config;
    // The one known game is matched by the process name the FakeGame below launches, and its entry
    // asks for Monitor scope while the default scope is Window.
    settings.games = {{"Fake", {"ravlo-fake-game"}, true, config::Scope::Monitor}};
    settings.scope = config::Scope::Window;
    settings.out_dir = root / "out";
    // With this setting the first case expects a 852x480 HEVC stream.
    settings.resolution = 480;
    // Naming by game alone gives out/Fake.mp4, the path every case checks.
    settings.name_template = "${game}";
    settings.mic_enabled = true;
    // Ports holds the clock, inbox, platform, capture and shell that the recorder uses for the
    // whole run.
    recorder = std::make_unique<Recorder>(Ports{clock, *inbox, platform, *capture, shell});
  }
  // Reverse order of SetUp: the recorder goes before the capture it uses, the capture before the
  // context, and the temp folder last so files are closed before it is removed.
  void TearDown() override {
    // The sink is cleared first so no log record reaches the lambda while the members are torn
    // down.
    common::set_log_sink({});
    recorder.reset();
    capture.reset();
    context.reset();
    temp.reset();
  }

  // Passes until `done` holds; a loaded machine may need many, so only a
  // condition that never comes fails.
  template <class F>
  bool pass_until(F done) {
    // Sixty seconds is a ceiling, not a target; the loop stops on the first pass after which
    // done() is true.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end) recorder->run_one_pass();
    // Checked once more so a condition reached on the last pass before the deadline still counts.
    return done();
  }
  // The recordings in the save folder.
  std::vector<fs::path> saved_files() const {
    std::vector<fs::path> files;
    std::error_code ec;
    // The error_code overload makes a missing out folder yield an empty list instead of throwing.
    for (const auto& entry : fs::directory_iterator(root / "out", ec)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
  }
  // Every path below `dir`, with the sizes of files, for a failure message.
  static std::string tree_text(const fs::path& dir) {
    std::string text;
    std::error_code ec;
    // increment(ec) stops the walk on the first error rather than throwing.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      text += common::path_to_utf8(it->path());
      // A separate error code, so a file that cannot be sized does not end the walk.
      std::error_code size_error;
      if (it->is_regular_file(size_error)) text += " (" + std::to_string(it->file_size(size_error)) + " bytes)";
      text += "\n";
    }
    return text;
  }
  // Unlike pass_until, this always runs for the whole span, giving the recording real time to
  // fill.
  void passes_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) recorder->run_one_pass();
  }

  std::optional<test_support::TempFolder> temp;
  fs::path root;
  std::unique_ptr<obs::SceneContext> context;
  std::unique_ptr<ObsCapture> capture;
  // Real clock and platform, so timings below are wall-clock and the game is found among real
  // processes.
  SystemClock clock;
  SystemPlatform platform;
  FakeShell shell;
  // Kept by the fixture so tests can send Choice and TraySave messages after SetUp.
  RecorderSender sender;
  std::unique_ptr<ChannelInbox> inbox;
  std::unique_ptr<Recorder> recorder;
};

TEST_F(RecorderOnLibobsTest, GameIsRecordedUntilItExitsAndSaved) {
  engine_test::FakeGame game(root / "bin", "ravlo-fake-game");
  ASSERT_TRUE(game.ok());
  // On failure the shell's notifications are printed to show why no session began.
  ASSERT_TRUE(pass_until([&] { return recorder->session().has_value(); })) << ::testing::PrintToString(shell.notifications);
  // Records for 2.5 s so the file holds a measurable stretch.
  passes_for(std::chrono::milliseconds(2500));
  ASSERT_TRUE(recorder->session().has_value());
  game.quit();
  // With continue_after_exit off, the game's exit alone ends the session.
  ASSERT_TRUE(pass_until([&] { return !recorder->session().has_value(); }));

  const fs::path saved = root / "out" / "Fake.mp4";
  ASSERT_TRUE(fs::exists(saved)) << ::testing::PrintToString(shell.notifications);
  // The saved file is the only entry left pending in the config.
  EXPECT_EQ(shell.config.pending, std::vector<fs::path>{saved});
  // The work folder must be emptied once the file is moved out.
  EXPECT_TRUE(fs::is_empty(root / "out" / ".ravlo-tmp")) << tree_text(root / "out" / ".ravlo-tmp");
  EXPECT_FALSE(shell.config.recording.has_value());
  const auto info = test_support::probe_file(saved);
  ASSERT_TRUE(info.is_object());
  bool video = false;
  bool audio = false;
  for (const auto& stream : info["streams"]) {
    if (stream.value("codec_type", "") == "video") {
      video = true;
      EXPECT_EQ(stream.value("codec_name", ""), "hevc");
      EXPECT_EQ(stream.value("width", 0), 852);
      EXPECT_EQ(stream.value("height", 0), 480);
    }
    if (stream.value("codec_type", "") == "audio") {
      audio = true;
      EXPECT_EQ(stream.value("codec_name", ""), "aac");
    }
  }
  EXPECT_TRUE(video);
  EXPECT_TRUE(audio);
  // ffprobe reports duration as a string, so it is parsed; a missing value reads as 0 and fails.
  EXPECT_GT(std::stod(info["format"].value("duration", "0")), 0.0);
  // The first status names the game, and the last returns to idle after the save.
  EXPECT_EQ(shell.statuses.front(), RecordingStatus::recording_game("Fake"));
  EXPECT_EQ(shell.statuses.back(), RecordingStatus::idle());
}

TEST_F(RecorderOnLibobsTest, ContinueRecordsTheDesktopInTheSameFile) {
  // With this on, the game's exit waits for a choice instead of saving.
  shell.config.continue_after_exit = true;
  engine_test::FakeGame game(root / "bin", "ravlo-fake-game");
  ASSERT_TRUE(game.ok());
  ASSERT_TRUE(pass_until([&] { return recorder->session().has_value(); }));
  const auto game_started = std::chrono::steady_clock::now();
  passes_for(std::chrono::milliseconds(1500));
  game.quit();
  ASSERT_TRUE(pass_until([&] { return shell.pending_choice.has_value(); }));
  EXPECT_EQ(shell.statuses.back(), RecordingStatus::waiting_choice("Fake"));
  // The game's part of the file is at most this long.
  const auto game_part = std::chrono::steady_clock::now() - game_started;

  ReplyProbe probe;
  const PendingChoice choice = *shell.pending_choice;
  (void)sender.send(Choice{probe.sender, ChoiceDecision::continue_recording(), choice.session_id, choice.choice_id});
  ASSERT_TRUE(pass_until(
      [&] {
        return recorder->session() && std::holds_alternative<PhaseDesktop>(recorder->session()->phase);
      }))
      << ::testing::PrintToString(shell.notifications);
  auto reply = probe.answer();
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->is_error());
  EXPECT_EQ(reply->outcome(), ChoiceOutcome::Continued);
  EXPECT_EQ(shell.statuses.back().kind, RecordingStatus::Kind::Desktop);

  // The desktop runs longer than the game did, so a file longer than the
  // game's part holds the desktop.
  passes_for(std::chrono::duration_cast<std::chrono::milliseconds>(game_part) + std::chrono::milliseconds(1500));
  (void)sender.send(TraySave{});
  ASSERT_TRUE(pass_until([&] { return !recorder->session().has_value(); }));
  const fs::path saved = root / "out" / "Fake.mp4";
  ASSERT_TRUE(fs::exists(saved)) << ::testing::PrintToString(shell.notifications) << "\n" << tree_text(root / "out");
  EXPECT_EQ(saved_files(), std::vector<fs::path>{saved});
  EXPECT_GT(std::stod(test_support::probe_file(saved)["format"].value("duration", "0")),
            std::chrono::duration<double>(game_part).count());
}

// Window capture records nothing under Xvfb, so the next game is captured
// through its monitor: the desktop's own screen, which it takes over.
TEST_F(RecorderOnLibobsTest, SameScreenGameInFrontTakesOverTheDesktop) {
  shell.config.continue_after_exit = true;
  shell.config.games.push_back({"Next", {"ravlo-next-game"}, true, config::Scope::Monitor});
  // A fresh recorder replaces the one from SetUp after Next is added; it shares the same inbox,
  // capture and shell.
  recorder = std::make_unique<Recorder>(Ports{clock, *inbox, platform, *capture, shell});
  engine_test::FakeGame game(root / "bin", "ravlo-fake-game");
  ASSERT_TRUE(game.ok());
  ASSERT_TRUE(pass_until([&] { return recorder->session().has_value(); }));
  const auto first_started = std::chrono::steady_clock::now();
  game.quit();
  ASSERT_TRUE(pass_until([&] { return shell.pending_choice.has_value(); }));
  const PendingChoice choice = *shell.pending_choice;
  (void)sender.send(Choice{std::nullopt, ChoiceDecision::continue_recording(), choice.session_id, choice.choice_id});
  ASSERT_TRUE(pass_until(
      [&] { return recorder->session() && std::holds_alternative<PhaseDesktop>(recorder->session()->phase); }));

  engine_test::FakeGame next(root / "bin", "ravlo-next-game");
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(pass_until(
      [&] { return recorder->session() && std::holds_alternative<PhaseRecording>(recorder->session()->phase); }))
      << ::testing::PrintToString(shell.notifications);
  // The session now records Next while keeping Fake as its first game, which still names the file.
  EXPECT_EQ(recorder->session()->game.name, "Next");
  EXPECT_EQ(recorder->session()->first_game, "Fake");
  EXPECT_EQ(shell.statuses.back(), RecordingStatus::recording_game("Next"));
  EXPECT_EQ(shell.notifications.back(), "已接力录制 Next");
  // The relay captures the monitor, the only target that records under Xvfb.
  EXPECT_TRUE(std::holds_alternative<capture::GameMonitor>(*capture->capture_target()));

  // The file holds at most this much before the relay; the next game then
  // records for longer than that.
  const auto before_next_game = std::chrono::steady_clock::now() - first_started;
  // Running longer than everything before the relay makes the duration check below prove Next's
  // part is in the file.
  passes_for(std::chrono::duration_cast<std::chrono::milliseconds>(before_next_game) + std::chrono::milliseconds(1000));
  (void)sender.send(TraySave{});
  ASSERT_TRUE(pass_until([&] { return !recorder->session().has_value(); }));
  // One file, named after the first game, holds both games and the desktop between.
  const fs::path saved = root / "out" / "Fake.mp4";
  EXPECT_EQ(saved_files(), std::vector<fs::path>{saved}) << ::testing::PrintToString(shell.notifications);
  EXPECT_GT(std::stod(test_support::probe_file(saved)["format"].value("duration", "0")),
            std::chrono::duration<double>(before_next_game).count());
  EXPECT_FALSE(shell.config.recording.has_value());
}

}  // namespace
}  // namespace recorder::engine
