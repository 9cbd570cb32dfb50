/*
 * Checks the engine's message types against fixed expectations. Each RecordingStatus must give one
 * status text, a tooltip made from that text, a compact JSON form and a recording flag. A Choice
 * sent through the recorder's channel must arrive intact. Its one-shot reply sender must deliver
 * an error reply back to the matching receiver.
 */
#include <gtest/gtest.h>

#include "recorder/engine/messages.h"

namespace recorder {
namespace {

// One row of the status table: the status, and the exact text, JSON dump and is_recording value it
// must give.
struct StatusCase {
  RecordingStatus status;
  const char* text;
  const char* json;
  bool recording;
};

TEST(RecordingStatusTest, TextsJsonAndRecordingFlag) {
  // Only the game and desktop statuses count as recording; idle and waiting_choice report false,
  // although waiting_choice still names the game.
  const StatusCase cases[] = {
      {RecordingStatus::idle(), "空闲：等待游戏启动", R"({"kind":"idle"})", false},
      {RecordingStatus::recording_game("Apex"), "● 正在录制游戏：Apex", R"({"kind":"game","game":"Apex"})", true},
      {RecordingStatus::waiting_choice("Apex"), "❚❚ 已暂停，等待选择（Apex 已退出）",
       R"({"kind":"waiting_choice","game":"Apex"})", false},
      {RecordingStatus::desktop("LOL", "DP-1"), "● 正在录制桌面（LOL 所在屏幕）",
       R"({"kind":"desktop","from_game":"LOL","monitor_name":"DP-1"})", true},
  };
  for (const auto& c : cases) {
    // Labels any failure with the row's JSON, so the failing row can be told apart.
    SCOPED_TRACE(c.json);
    EXPECT_EQ(status_text(c.status), c.text);
    EXPECT_EQ(status_tooltip(c.status), std::string("Ravlo - ") + c.text);
    // The comparison is on dump() text, so key order and spacing are part of the expectation.
    EXPECT_EQ(status_to_json(c.status).dump(), c.json);
    EXPECT_EQ(c.status.is_recording(), c.recording);
  }
}

TEST(RecorderMsgTest, ChoiceCarriesItsReplyAcrossTheQueue) {
  auto [tx, rx] = common::make_channel<RecorderMsg>();
  auto [reply_tx, reply_rx] = common::make_oneshot<ChoiceReply>();
  // An empty optional from send is success here.
  ASSERT_FALSE(tx.send(Choice{reply_tx, ChoiceDecision::save("my clip"), 3, 7}).has_value());

  RecorderMsg msg;
  ASSERT_EQ(rx.try_recv(msg), common::RecvStatus::Value);
  // RecorderMsg is a variant; get_if yields null unless the received alternative is Choice.
  auto* choice = std::get_if<Choice>(&msg);
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->decision, ChoiceDecision::save("my clip"));
  EXPECT_EQ(choice->session_id, 3u);
  EXPECT_EQ(choice->choice_id, 7u);
  ASSERT_TRUE(choice->reply.has_value());
  // The reply sender travels inside the message, so the reply lands in reply_rx and not on the
  // recorder queue.
  EXPECT_FALSE(choice->reply->send(ChoiceReply::failed("保存录像失败：x")).has_value());

  ChoiceReply reply;
  ASSERT_EQ(reply_rx.try_recv(reply), common::RecvStatus::Value);
  ASSERT_TRUE(reply.is_error());
  EXPECT_EQ(reply.error(), "保存录像失败：x");
  // outcome_text gives the word a waiting page receives, here for Continued.
  EXPECT_STREQ(outcome_text(ChoiceReply::of(ChoiceOutcome::Continued).outcome()), "continued");
}

}  // namespace
}  // namespace recorder
