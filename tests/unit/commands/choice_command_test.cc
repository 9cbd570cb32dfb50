// resolve_choice over a fake recording thread.
#include <thread>

#include <gtest/gtest.h>

#include "main/commands/commands.h"
#include "unit/commands/fake_context.h"

namespace ravlo::test {
namespace {

using namespace std::chrono_literals;
using recorder::ChoiceDecision;

// Each test starts with the recorder's question for session 5, choice 9 pending in the fake
// context, so resolve_choice finds a match unless a test passes other ids or clears the question.
class ChoiceCommandTest : public ::testing::Test {
 protected:
  ChoiceCommandTest() { ctx.choice = question; }

  // Wraps resolve_choice with a 2 s default wait for the recorder's answer; the timeout test and
  // the concurrent test pass their own limits.
  Reply resolve(std::uint64_t session, std::uint64_t choice, const std::string& action,
                std::optional<std::string> name = std::nullopt, std::chrono::milliseconds timeout = 2s) {
    return resolve_choice(ctx, session, choice, action, name, timeout);
  }
  void answer_with(recorder::ChoiceReply reply) {
    // The reply is captured by value so it outlives this call; the hook runs while the fake's
    // mutex is held, and the send result is dropped.
    ctx.on_send = [reply](recorder::Choice& message) { (void)message.reply->send(reply); };
  }
  // Every recorded message must be a Choice: std::get throws on any other kind and fails the test.
  std::vector<recorder::Choice> sent() {
    std::vector<recorder::Choice> choices;
    for (auto& message : ctx.sent) choices.push_back(std::get<recorder::Choice>(message));
    return choices;
  }

  // Ids 5 and 9 are the ones every matching call below passes.
  const recorder::PendingChoice question{5, 9, "LOL", "LOL", "LOL_x", "/v", std::nullopt};
  TempDir dir;
  FakeContext ctx{sample_config(), dir / "config.json"};
};

TEST_F(ChoiceCommandTest, UnknownActionsTouchNothing) {
  // Case and whitespace matter: "Save" and " save" are rejected the same way as an empty or
  // unknown action, and the pending question must survive each rejection.
  for (const char* action : {"Save", " save", "", "close", "continue "}) {
    auto reply = resolve(5, 9, action, "x");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "不支持的操作");
  }
  EXPECT_EQ(ctx.pending_choice(), question);
  EXPECT_TRUE(ctx.sent.empty());
}

TEST_F(ChoiceCommandTest, OtherIdsAreStale) {
  // Either id off by one, or both zero, gives the "stale" string as a successful reply, not an
  // error, and neither takes the question nor sends anything.
  for (auto [session, choice] : {std::pair{5, 8}, std::pair{4, 9}, std::pair{0, 0}}) {
    EXPECT_EQ(resolve(session, choice, "save", "x").value(), R"("stale")");
  }
  EXPECT_EQ(ctx.pending_choice(), question);
  EXPECT_TRUE(ctx.sent.empty());
}

TEST_F(ChoiceCommandTest, DecisionsReachTheRecorderAndItsAnswerComesBack) {
  struct Case {
    const char* action;
    std::optional<std::string> name;
    ChoiceDecision decision;
    recorder::ChoiceReply reply;
    Reply expected;
  };
  // A missing name is sent as an empty save name, continue and discard drop any name given, and
  // the recorder's answer passes through: a failed reply becomes an error with the same text.
  const std::vector<Case> cases = {
      {"save", "好局", ChoiceDecision::save("好局"), recorder::ChoiceReply::of(recorder::ChoiceOutcome::Ended),
       std::string(R"("ended")")},
      {"save", std::nullopt, ChoiceDecision::save(""), recorder::ChoiceReply::of(recorder::ChoiceOutcome::Ended),
       std::string(R"("ended")")},
      {"continue", "ignored", ChoiceDecision::continue_recording(),
       recorder::ChoiceReply::of(recorder::ChoiceOutcome::Continued), std::string(R"("continued")")},
      {"discard", "ignored", ChoiceDecision::discard(), recorder::ChoiceReply::of(recorder::ChoiceOutcome::Stale),
       std::string(R"("stale")")},
      {"discard", std::nullopt, ChoiceDecision::discard(), recorder::ChoiceReply::failed("移到回收站失败：x"),
       common::error("移到回收站失败：x")},
  };
  for (const auto& c : cases) {
    // The question is restored and the sent list cleared for each case, because a matching call
    // takes the question and records one message.
    ctx.choice = question;
    ctx.sent.clear();
    answer_with(c.reply);
    auto reply = resolve(5, 9, c.action, c.name);
    EXPECT_EQ(reply.ok(), c.expected.ok()) << c.action;
    EXPECT_EQ(reply.ok() ? reply.value() : reply.error(), c.expected.ok() ? c.expected.value() : c.expected.error());
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].decision, c.decision) << c.action;
    EXPECT_EQ(sent()[0].session_id, 5u);
    EXPECT_EQ(sent()[0].choice_id, 9u);
    EXPECT_FALSE(ctx.pending_choice().has_value());  // taken, never put back
  }
}

TEST_F(ChoiceCommandTest, ASecondCallWhileTheFirstWaitsIsStale) {
  std::optional<recorder::ReplySender> held;
  // The sender is kept, not answered, so the first call stays waiting; the hook runs under
  // ctx.mutex, which the loop below also locks to read held.
  ctx.on_send = [&](recorder::Choice& message) { held = message.reply; };
  std::jthread first([&] { EXPECT_EQ(resolve(5, 9, "save", "x", 5s).value(), R"("ended")"); });
  // Busy-waits until the first call has taken the question and sent it; only then is the second
  // call sure to find nothing pending.
  for (;;) {
    std::lock_guard lock(ctx.mutex);
    if (held) break;
  }
  // The question is already taken, so this call is stale without sending anything, as the single
  // sent message checked below shows.
  EXPECT_EQ(resolve(5, 9, "save", "x").value(), R"("stale")");
  {
    std::lock_guard lock(ctx.mutex);
    ASSERT_TRUE(held);
    (void)held->send(recorder::ChoiceReply::of(recorder::ChoiceOutcome::Ended));
  }
  first.join();
  EXPECT_EQ(ctx.sent.size(), 1u);
}

TEST_F(ChoiceCommandTest, NoAnswerInTimeOrADroppedSenderIsATimeOut) {
  std::optional<recorder::ReplySender> held;
  ctx.on_send = [&](recorder::Choice& message) { held = message.reply; };
  // With no answer in 50 ms the call gives the timeout error, and the question is not put back.
  auto reply = resolve(5, 9, "save", "x", 50ms);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "等待录制线程处理超时");
  EXPECT_FALSE(ctx.pending_choice().has_value());
  // The late answer goes nowhere.
  EXPECT_TRUE(held->send(recorder::ChoiceReply::of(recorder::ChoiceOutcome::Ended)).has_value());

  ctx.choice = question;
  // Dropping the sender without answering must end the wait early: a call allowed 10 s has to
  // return within 5 s with the same timeout error.
  ctx.on_send = [](recorder::Choice& message) { message.reply.reset(); };
  const auto started = std::chrono::steady_clock::now();
  reply = resolve(5, 9, "save", "x", 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "等待录制线程处理超时");
}

TEST_F(ChoiceCommandTest, AGoneRecorderTakesTheQuestionWithIt) {
  // send_to_recorder now returns false without recording the message.
  ctx.recorder_alive = false;
  auto reply = resolve(5, 9, "continue");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "录制线程不可用");
  // The question is taken before sending, so a gone recorder still consumes it and a retry with
  // the same ids is stale.
  EXPECT_FALSE(ctx.pending_choice().has_value());
  EXPECT_EQ(resolve(5, 9, "continue").value(), R"("stale")");
}

}  // namespace
}  // namespace ravlo::test
