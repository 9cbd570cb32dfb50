// The shell's state on a fake framework, with a reveal timer the test steps
// and the log captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/log/log.h"
#include "main/state.h"
#include "main/windows.h"
#include "support/fake_app.h"

namespace shell_test {

// Stands in for the shell's reveal timer. Nothing runs on its own: each task waits in the list
// until the test calls elapse().
class FakeRevealTimer final : public ravlo::RevealTimer {
 public:
  struct Waiting {
    std::chrono::milliseconds delay;
    std::function<void()> task;
  };
  // Only records the delay and the task, so tests can check the requested delay before any task
  // runs.
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    waiting.push_back({delay, std::move(task)});
  }
  // Lets the time of every waiting reveal pass, oldest first.
  void elapse() {
    // Moving the list out and then clearing it leaves the member empty, because a moved-from
    // vector is not guaranteed to be empty. A task that schedules another reveal adds to the fresh
    // list and does not run in this round.
    auto due = std::move(waiting);
    waiting.clear();
    for (auto& reveal : due) reveal.task();
  }
  std::vector<Waiting> waiting;
};

// Each test gets a State over a private temp folder, a fake app holding that State and the fake
// timer, the receiving end of the recorder channel, and a copy of every log record.
class ShellTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The random seed and the test name make the folder distinct per test, and removing it first
    // clears anything left by an earlier run.
    folder = std::filesystem::temp_directory_path() /
             ("ravlo-shell-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The sending end goes into the State and the receiver stays here, so tests can read what the
    // shell sends to the recorder.
    auto [tx, rx] = common::make_channel<recorder::RecorderMsg>();
    recorder_rx = std::move(rx);
    config::LoadedConfig loaded{config::builtin_config(folder / "Videos", folder), false};
    // Saves go under the temp folder rather than the built-in default.
    loaded.config.out_dir = folder / "out";
    state = std::make_shared<ravlo::State>(std::move(loaded), folder / "config.json",
                                           std::make_shared<std::atomic<bool>>(false), std::move(tx),
                                           framework::MenuItem::text("status", "空闲：等待游戏启动", false),
                                           std::make_shared<std::atomic<bool>>(false));
    // Registering the fake timer as the RevealTimer means reveals wait until the test calls
    // elapse().
    app.manage(state);
    app.manage<ravlo::RevealTimer>(timer);
    // The lock lets log calls from any thread append safely while a test counts records.
    common::set_log_sink([this](common::LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(log_mutex);
      log.push_back({level, std::string(target), std::string(message)});
    });
  }

  void TearDown() override {
    // The sink captures this, so it is removed before the fixture goes away.
    common::set_log_sink(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // A pending recording that exists (or not) on disk.
  std::filesystem::path add_pending(bool exists) {
    // The counter gives each call its own name: rec0.mp4, rec1.mp4, and so on. When exists is
    // false, the path is listed as pending but has no file.
    auto path = folder / ("rec" + std::to_string(pending_counter++) + ".mp4");
    if (exists) std::ofstream(path) << "data";
    config::update_config(state->config, [&](config::Config& c) { c.pending.push_back(path); });
    return path;
  }

  // Sets a waiting save choice, which gives the save window's reveal work to show.
  void wait_for_choice(std::uint64_t session, std::uint64_t choice) {
    recorder::PendingChoice pending;
    pending.session_id = session;
    pending.choice_id = choice;
    pending.default_name = "game";
    state->pending_choice.replace(pending);
  }

  // Counts only Warn records whose message holds the text.
  int warnings_containing(const std::string& text) {
    std::lock_guard lock(log_mutex);
    int count = 0;
    for (const auto& record : log) {
      if (record.level == common::LogLevel::Warn && record.message.find(text) != std::string::npos) ++count;
    }
    return count;
  }

  struct Record {
    common::LogLevel level;
    std::string target;
    std::string message;
  };

  std::filesystem::path folder;
  testing_support::FakeApp app;
  std::shared_ptr<FakeRevealTimer> timer = std::make_shared<FakeRevealTimer>();
  std::shared_ptr<ravlo::State> state;
  recorder::RecorderReceiver recorder_rx;
  std::mutex log_mutex;
  std::vector<Record> log;
  int pending_counter = 0;
};

}  // namespace shell_test
