// A recorder wired to fakes, with a real temporary save folder.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "support/test_env.h"
#include "recorder/engine/recorder.h"
#include "unit/engine/fakes.h"

namespace recorder::engine::testing {

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every path below `dir` with what it is: a file's bytes, a link's target,
// "<folder>" or "<special>". Links are not followed.
inline std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = common::path_to_utf8(it->path().lexically_relative(dir));
    const fs::file_status status = fs::symlink_status(it->path());
    if (fs::is_symlink(status)) {
      tree[name] = "<link to " + common::path_to_utf8(fs::read_symlink(it->path())) + ">";
    } else if (fs::is_directory(status)) {
      tree[name] = "<folder>";
    } else if (fs::is_regular_file(status)) {
      tree[name] = read_file(it->path());
    } else {
      tree[name] = "<special>";
    }
  }
  return tree;
}

// Local time is UTC for the rest of the test program.
inline void use_utc_time_zone() {
#ifdef _WIN32
  _putenv_s("TZ", "UTC0");
  _tzset();
#else
  setenv("TZ", "UTC", 1);
  tzset();
#endif
}

// Started at 2025-01-02 13:04:05 UTC; the tests run in UTC.
inline constexpr std::int64_t kStartSeconds = 1735823045;
inline constexpr const char* kDefaultName = "Apex_2025-01-02 13-04-05";

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() : inbox(clock) {
    use_utc_time_zone();
    root = temp.path();
    out_dir = root / "Videos" / "Ravlo";
    config::Config& settings = shell.config;
    settings.games = {{"LOL", {"League of Legends.exe", "LeagueClientUx.exe"}, true, std::nullopt},
                      {"Apex", {"r5apex.exe", "r5apex_dx12.exe"}, true, std::nullopt}};
    settings.scope = config::Scope::Window;
    settings.out_dir = out_dir;
    settings.resolution = 1080;
    settings.name_template = "${game}_${time:YYYY-MM-DD HH:mm:ss}";
    settings.mic_enabled = true;
    capture.monitors = {dp1_identity(), dp2_identity()};
    clock.set_wall(kStartSeconds - 1);  // the first tick comes a second later
    recorder = std::make_unique<Recorder>(Ports{clock, inbox, platform, capture, shell, &media});
  }

  static config::Game apex() { return {"Apex", {"r5apex.exe"}, true, std::nullopt}; }

  // A fresh recorder for one case of a table: a new shell whose settings
  // record `games` under the game's name into `save_folder`. The other fakes
  // keep what the case set in them.
  void fresh_recorder(const fs::path& save_folder, std::vector<config::Game> games = {apex()}) {
    shell = FakeShell{};
    shell.config.games = std::move(games);
    shell.config.out_dir = save_folder;
    shell.config.name_template = "${game}";
    recorder = std::make_unique<Recorder>(Ports{clock, inbox, platform, capture, shell, &media});
  }

  static MonitorInfo dp1() { return {"DP-1", "id-DP-1", 11, 1920, 1080}; }
  static MonitorInfo dp2() { return {"DP-2", "id-DP-2", 22, 2560, 1440}; }
  static MonitorIdentity dp1_identity() { return {"DP-1", "id-DP-1", 11}; }
  static MonitorIdentity dp2_identity() { return {"DP-2", "id-DP-2", 22}; }

  // One pass with whatever is queued; with nothing queued it waits for the tick.
  bool pass() { return recorder->run_one_pass(); }
  void passes(int count) {
    for (int i = 0; i < count; ++i) pass();
  }

  void launch_apex(WindowHandle window = 0xA1, const MonitorInfo& monitor = dp1()) {
    platform.run(100, "r5apex.exe");
    platform.show(window, 100, 2000, monitor);
  }
  void launch_lol(WindowHandle window = 0xB1, const MonitorInfo& monitor = dp1()) {
    platform.run(200, "League of Legends.exe");
    platform.show(window, 200, 3000, monitor);
  }
  void quit_apex() {
    platform.quit("r5apex.exe");
    platform.hide(0xA1);
  }
  void quit_lol() {
    platform.quit("League of Legends.exe");
    platform.hide(0xB1);
  }

  // Starts recording Apex.
  void start_apex() {
    launch_apex();
    pass();
    ASSERT_TRUE(recorder->session().has_value());
  }

  // Apex recorded with continuing after exit, then exits: the save window asks.
  void reach_waiting_choice() {
    shell.config.continue_after_exit = true;
    start_apex();
    quit_apex();
    pass();
    ASSERT_TRUE(std::holds_alternative<PhaseWaitingChoice>(recorder->session()->phase));
  }

  // Continue accepted and the desktop of DP-1 confirmed.
  void reach_desktop(ReplyProbe& probe) {
    reach_waiting_choice();
    send_choice(ChoiceDecision::continue_recording(), &probe);
    pass();  // accepts Continue
    pass();  // the preparation step runs at once
    ASSERT_TRUE(std::holds_alternative<PhaseDesktop>(recorder->session()->phase));
  }

  void send_choice(ChoiceDecision decision, ReplyProbe* probe, std::uint64_t session_id = 1,
                   std::uint64_t choice_id = 1) {
    std::optional<ReplySender> reply;
    if (probe != nullptr) reply = probe->sender;
    inbox.queue.push_back(Choice{std::move(reply), std::move(decision), session_id, choice_id});
  }

  static std::string answer_text(ReplyProbe& probe) {
    auto reply = probe.answer();
    if (!reply) return "none";
    return reply->is_error() ? reply->error() : outcome_text(reply->outcome());
  }

  fs::path work_root() const { return out_dir / ".ravlo-tmp"; }
  fs::path session_dir() const { return work_root() / std::to_string(kStartSeconds); }
  fs::path saved(const std::string& stem) const { return out_dir / (stem + ".mp4"); }

  bool notified(const std::string& text) const {
    return std::find(shell.notifications.begin(), shell.notifications.end(), text) != shell.notifications.end();
  }
  std::vector<std::string> status_texts() const {
    std::vector<std::string> texts;
    for (const auto& status : shell.statuses) texts.push_back(status_text(status));
    return texts;
  }

  test_support::TempFolder temp{"ravlo-engine"};  // first made, last removed
  LogCapture logs;
  FakeClock clock;
  FakeInbox inbox;
  FakePlatform platform;
  FakeCapture capture;
  FakeShell shell;
  FakeMediaCheck media;
  fs::path root;
  fs::path out_dir;
  std::unique_ptr<Recorder> recorder;
};

}  // namespace recorder::engine::testing
