// The dispatcher: names, argument errors, reply forms, tasks.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <memory>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "main/commands/dispatch.h"
#include "unit/commands/fake_context.h"

namespace ravlo::test {
namespace {

// One responder answer plus the moment it arrived, so a test can check how long a command took to
// answer.
struct Answer {
  bool ok = false;
  std::string text;
  std::chrono::steady_clock::time_point at{};
};

// A 100 ms choice-reply wait keeps any command that waits on the recorder from slowing the tests.
CommandOptions quick_options() {
  CommandOptions options;
  options.choice_reply_timeout = std::chrono::milliseconds(100);
  return options;
}

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : ctx(std::make_shared<FakeContext>(sample_config(), dir / "config.json")) {}

  // Dispatches and waits for the answer; none when the name was refused.
  std::optional<Answer> call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                             const CommandOptions& options = quick_options()) {
    // Held by shared_ptr because the responder lambda is copied into whatever runs the command,
    // possibly a pool thread, and each copy must reach the same promise.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    framework::Invocation invocation{name, std::move(args), "settings",
                                     framework::Responder([promise](bool ok, std::string text) {
                                       promise->set_value({ok, std::move(text), std::chrono::steady_clock::now()});
                                     })};
    // False means the name is not a command; the responder must then be left unanswered, and call
    // returns no Answer.
    if (!dispatch_command(ctx, pool, invocation, options)) {
      EXPECT_FALSE(invocation.responder.answered());
      return std::nullopt;
    }
    // Five seconds bounds a command that never answers; it is reported as a failure and a
    // placeholder Answer is returned so the test can go on.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      return Answer{false, "(no answer)"};
    }
    return future.get();
  }

  TempDir dir;
  std::shared_ptr<FakeContext> ctx;
  // Declared last, so it is destroyed before ctx and the folder.
  TaskPool pool;
};

TEST_F(DispatchTest, OnlyTheExactNamesAreCommands) {
  // Matching is exact: another case, a trailing space, a plural, a missing underscore, an empty
  // name and a window event name are all refused.
  for (const char* name : {"Get_config", "get_config ", "get_configs", "getconfig", "", "window:show"}) {
    EXPECT_FALSE(call(name).has_value()) << name;
  }
  for (const char* name : {"get_config", "autostart_status", "recording_status", "get_pending", "list_windows",
                           "list_mics", "open_folder", "reveal_save", "get_save_state", "export_logs"}) {
    EXPECT_TRUE(call(name).has_value()) << name;
  }
}

TEST_F(DispatchTest, ArgumentErrorsRejectBeforeTheBodyRuns) {
  struct Case {
    const char* name;
    nlohmann::json args;
    std::string error;
  };
  // Each error names the bad key and the command; a non-object args value counts as missing the
  // key, and a negative or fractional id fails as not a u64.
  const std::vector<Case> cases = {
      {"check_dir", nlohmann::json::object(),
       "invalid args `path` for command `check_dir`: command check_dir missing required key path"},
      {"check_dir", nlohmann::json::array(),
       "invalid args `path` for command `check_dir`: command check_dir missing required key path"},
      {"check_dir", {{"path", 5}}, "invalid args `path` for command `check_dir`: invalid type: integer `5`, expected a string"},
      {"make_dir", {{"path", nullptr}}, "invalid args `path` for command `make_dir`: invalid type: null, expected a string"},
      {"preview_name", {{"template", "x"}},
       "invalid args `game` for command `preview_name`: command preview_name missing required key game"},
      {"resolve_pending", {{"path", "/a.mp4"}, {"name", 3}},
       "invalid args `name` for command `resolve_pending`: invalid type: integer `3`, expected a string"},
      {"resolve_choice", {{"sessionId", -1}, {"choiceId", 1}, {"action", "save"}},
       "invalid args `sessionId` for command `resolve_choice`: invalid value: integer `-1`, expected u64"},
      {"resolve_choice", {{"sessionId", 1.5}, {"choiceId", 1}, {"action", "save"}},
       "invalid args `sessionId` for command `resolve_choice`: invalid type: floating point `1.5`, expected u64"},
      {"resolve_choice", {{"sessionId", 1}, {"action", "save"}},
       "invalid args `choiceId` for command `resolve_choice`: command resolve_choice missing required key choiceId"},
      {"pick_dir", {{"current", true}},
       "invalid args `current` for command `pick_dir`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.name, c.args);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_FALSE(answer->ok) << c.name;
    EXPECT_EQ(answer->text, c.error);
  }
  // Nothing asked for free disk space or opened a folder picker, so no command body ran.
  EXPECT_TRUE(ctx->free_asked.empty());
  EXPECT_TRUE(ctx->picker_title.empty());
}

TEST_F(DispatchTest, SetConfigWithAnUnreadableRecordChangesNothing) {
  auto cfg = nlohmann::json::parse(config::config_to_json(sample_config()).value());
  // Dropping the games list makes the whole record unreadable, even with a valid autostart change
  // beside it.
  cfg.erase("games");
  cfg["autostart"] = true;
  auto answer = call("set_config", {{"cfg", cfg}});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->text.rfind("invalid args `cfg` for command `set_config`: ", 0), 0u) << answer->text;
  EXPECT_NE(answer->text.find("games"), std::string::npos) << answer->text;
  // Neither the settings nor autostart were touched, and no settings file was written.
  EXPECT_EQ(ctx->config_writes, 0);
  EXPECT_TRUE(ctx->autostart_applied.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
}

TEST_F(DispatchTest, RepliesAreCompactJsonAndNullWhenThereIsNothingToSay) {
  auto cfg = nlohmann::json::parse(config::config_to_json(sample_config()).value());
  // Commands with nothing to return answer the JSON text null.
  EXPECT_EQ(call("set_config", {{"cfg", cfg}})->text, "null");
  EXPECT_EQ(call("make_dir", {{"path", common::path_to_utf8(dir / "made")}})->text, "null");
  EXPECT_EQ(call("open_folder")->text, "null");
  ctx->file_manager_error = "no handler";
  // With no file manager, Windows still answers null, while other builds answer an error that
  // carries the handler's text.
  auto no_file_manager = call("open_folder");
#ifdef _WIN32
  EXPECT_TRUE(no_file_manager->ok);
  EXPECT_EQ(no_file_manager->text, "null");
#else
  EXPECT_FALSE(no_file_manager->ok);
  EXPECT_EQ(no_file_manager->text, "没有可用的文件管理器：no handler");
#endif
  EXPECT_EQ(call("reveal_save")->text, "null");
  // Arguments a command does not read are ignored.
  auto config_reply = call("get_config", {{"unused", 1}});
  EXPECT_TRUE(config_reply->ok);
  // get_config answers with exactly the text config_to_json produces for the same settings.
  EXPECT_EQ(config_reply->text, config::config_to_json(sample_config()).value());
  EXPECT_EQ(call("recording_status")->text, R"({"kind":"idle"})");
  EXPECT_EQ(call("autostart_status")->text, R"("off")");
  EXPECT_EQ(call("get_save_state")->text, R"({"active":null,"pending":[]})");
}

TEST_F(DispatchTest, TaskCommandsAnswerFromThePool) {
  // The ids match the call below, and the fake answers Ended at once, so the recorder's outcome,
  // not the requested discard, decides the reply.
  ctx->choice = recorder::PendingChoice{1, 2, "LOL", "LOL", "LOL_x", "/v", std::nullopt};
  ctx->on_send = [](recorder::Choice& choice) {
    (void)choice.reply->send(recorder::ChoiceReply::of(recorder::ChoiceOutcome::Ended));
  };
  auto answer = call("resolve_choice", {{"sessionId", 1}, {"choiceId", 2}, {"action", "discard"}});
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->text, R"("ended")");

  // A picked folder comes back as a JSON string, with its non-ASCII text kept.
  ctx->picked = std::optional<std::string>("/mnt/视频");
  answer = call("pick_dir", {{"current", ""}});
  EXPECT_EQ(answer->text, R"("/mnt/视频")");
}

// The program reads the gate in every build: a file left there must not
// keep the save window without its data for long.
TEST_F(DispatchTest, AGateLeftInPlaceHoldsTheSaveStateOnlyUntilItsLimit) {
  const std::filesystem::path gate = dir / "save-state-gate";
  std::ofstream(gate) << "held";
  CommandOptions options = quick_options();
  options.save_state_gate = gate;
  options.save_state_gate_limit = std::chrono::milliseconds(300);
  // call() waits far less than the default limit: an answer only then fails it.
  const auto dispatched = std::chrono::steady_clock::now();
  const auto answer = call("get_save_state", nlohmann::json::object(), options);
  ASSERT_TRUE(answer.has_value());
  // The answer time is taken inside the responder, so this shows the command waited at least the
  // 300 ms limit before answering.
  EXPECT_GE(answer->at - dispatched, options.save_state_gate_limit) << "answered while the gate held it";
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->text, R"({"active":null,"pending":[]})");
  // The command leaves the gate file in place.
  EXPECT_TRUE(std::filesystem::exists(gate));
}

}  // namespace
}  // namespace ravlo::test

namespace ravlo::test {
namespace {

TEST(TaskPoolTest, WaitingTasksDoNotHoldUpTheOthers) {
  // Three tasks that each wait for all three to run: only workers side by
  // side can finish them.
  std::mutex mutex;
  std::condition_variable all_started;
  int started = 0;
  std::promise<void> done;
  int finished = 0;
  {
    // Four workers for three tasks; each task waits up to 5 s for all three to start, so a pool
    // that ran them one after another would let them time out and never set done.
    TaskPool pool(4);
    for (int i = 0; i < 3; ++i) {
      pool.submit([&] {
        std::unique_lock lock(mutex);
        ++started;
        all_started.notify_all();
        const bool together = all_started.wait_for(lock, std::chrono::seconds(5), [&] { return started == 3; });
        // finished is counted under the mutex, so only the third task to finish sets done, and
        // only once.
        if (together && ++finished == 3) done.set_value();
      });
    }
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  // Leaving the block destroys the pool; finished is read only after that.
  EXPECT_EQ(finished, 3);
}

}  // namespace
}  // namespace ravlo::test
