// resolve_choice: hands the save window's answer to the recording thread and
// waits for its reply.
#include <exception>

#include <fmt/format.h>

#include "common/channel.h"
#include "main/commands/commands.h"

namespace ravlo {
namespace {

// An unknown action yields none and is rejected as unsupported before the waiting question is
// touched. "save" without a name passes an empty name on to the recorder.
std::optional<recorder::ChoiceDecision> decision_of(const std::string& action, const std::optional<std::string>& name) {
  if (action == "continue") return recorder::ChoiceDecision::continue_recording();
  if (action == "save") return recorder::ChoiceDecision::save(name.value_or(std::string()));
  if (action == "discard") return recorder::ChoiceDecision::discard();
  return std::nullopt;
}

// The deadline is taken when the wait starts, not when the command started.
common::Result<recorder::ChoiceReply> wait_recorder_reply(common::Receiver<recorder::ChoiceReply>& replies,
                                                          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  recorder::ChoiceReply reply;
  // Any status other than Value is reported with the timeout text.
  if (replies.recv_until(deadline, reply) == common::RecvStatus::Value) return reply;
  return common::error("等待录制线程处理超时");
}

}  // namespace

Reply resolve_choice(CommandContext& ctx, std::uint64_t session_id, std::uint64_t choice_id, const std::string& action,
                     const std::optional<std::string>& name, std::chrono::milliseconds reply_timeout) {
  auto decision = decision_of(action, name);
  if (!decision) return common::error("不支持的操作");

  // The question is removed before the message is sent, so a repeated answer for the same ids
  // finds nothing and gets "stale".
  auto taken = ctx.take_pending_choice(session_id, choice_id);
  if (!taken) return json_reply("stale");

  auto [reply_tx, reply_rx] = common::make_oneshot<recorder::ChoiceReply>();
  recorder::Choice message{std::move(reply_tx), std::move(*decision), session_id, choice_id};
  if (!ctx.send_to_recorder(std::move(message))) return common::error("录制线程不可用");

  // Starts as a placeholder error only so that it can be assigned inside the try block.
  common::Result<recorder::ChoiceReply> reply = common::error("");
  try {
    reply = wait_recorder_reply(reply_rx, reply_timeout);
  } catch (const std::exception& failure) {
    return common::error(fmt::format("处理操作失败：{}", failure.what()));
  }
  if (!reply) return common::error(reply.error());
  if (reply->is_error()) return common::error(reply->error());
  return json_reply(recorder::outcome_text(reply->outcome()));
}

}  // namespace ravlo
