/*
 * Routes each page command by its name. how_it_runs sorts names into three groups: answered at
 * once on the calling UI thread, run on the TaskPool, or not a command at all, and
 * dispatch_command returns false only for the last group. Args reads the arguments and builds
 * errors that name the key and the command. answer resolves the page's call with the JSON text, or
 * rejects it with the error text. Deferred answers move the Responder into a shared_ptr held by
 * the queued work. CommandService owns the pool and rejects known commands until attach has
 * supplied a context.
 */
#include "main/commands/dispatch.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "common/log/log.h"
#include "common/path_text.h"

#include "main/commands/app_context.h"

namespace ravlo {
namespace {

using Json = nlohmann::json;

// Names a JSON value for error texts. Strings keep their quotes, so 5 gives "integer `5`" and "a"
// gives "string \"a\"". Arrays are "sequence", and objects and any other type are "map".
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::string: return fmt::format("string {}", value.dump());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::array: return "sequence";
    default: return "map";
  }
}

// Reads the arguments of one call; the first that cannot be read is the error.
class Args {
 public:
  Args(const Json& args, std::string_view command) : args_(args), command_(command) {}

  // For example, {"path": 5} sent to check_dir fails with "invalid args `path` for command
  // `check_dir`: invalid type: integer `5`, expected a string".
  common::Result<std::string> text(const char* key) const {
    const Json* value = find(key);
    if (!value) return missing(key);
    if (!value->is_string()) return wrap(key, fmt::format("invalid type: {}, expected a string", describe(*value)));
    return value->get<std::string>();
  }

  // A missing key and an explicit null both give an empty optional; only a present value that is
  // not a string fails.
  common::Result<std::optional<std::string>> optional_text(const char* key) const {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return wrap(key, fmt::format("invalid type: {}, expected a string", describe(*value)));
    return std::optional<std::string>(value->get<std::string>());
  }

  // Any non-negative integer is accepted. A negative one, such as -1, gives "invalid value:
  // integer `-1`, expected u64", while floats, strings and other types give "invalid type".
  common::Result<std::uint64_t> u64(const char* key) const {
    const Json* value = find(key);
    if (!value) return missing(key);
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    if (value->is_number_integer()) return wrap(key, fmt::format("invalid value: {}, expected u64", describe(*value)));
    return wrap(key, fmt::format("invalid type: {}, expected u64", describe(*value)));
  }

  // Parsing and checking of the settings are left to config::config_from_value; its error text is
  // only prefixed with the key and the command.
  common::Result<config::Config> settings(const char* key) const {
    const Json* value = find(key);
    if (!value) return missing(key);
    auto read = config::config_from_value(*value);
    if (!read) return wrap(key, read.error());
    return std::move(read).value();
  }

 private:
  const Json* find(const char* key) const {
    // Arguments that are not an object, such as null or an array, are treated as having no keys,
    // so every required key reports as missing rather than as a type error.
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }
  common::Error missing(const char* key) const {
    return wrap(key, fmt::format("command {} missing required key {}", command_, key));
  }
  common::Error wrap(const char* key, const std::string& message) const {
    return common::error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message));
  }

  const Json& args_;
  std::string_view command_;
};

void answer(framework::Responder& responder, const Reply& reply) {
  if (reply.ok()) {
    responder.resolve(reply.value());
  } else {
    responder.reject(reply.error());
  }
}

// The checks assume how_it_runs has already returned UiThread and that dispatch_command has
// handled open_folder. Any name not matched above ends up answered as list_mics.
Reply run_sync(CommandContext& ctx, const std::string& name, const Json& json) {
  const Args args(json, name);
  if (name == "get_config") return get_config(ctx);
  if (name == "set_config") {
    auto cfg = args.settings("cfg");
    if (!cfg) return common::error(cfg.error());
    return set_config(ctx, std::move(cfg).value());
  }
  if (name == "preview_name") {
    auto tpl = args.text("template");
    if (!tpl) return common::error(tpl.error());
    auto game = args.text("game");
    if (!game) return common::error(game.error());
    return preview_name(ctx, tpl.value(), game.value());
  }
  if (name == "autostart_status") return autostart_status(ctx);
  if (name == "recording_status") return recording_status(ctx);
  if (name == "check_dir" || name == "make_dir") {
    auto path = args.text("path");
    if (!path) return common::error(path.error());
    return name == "check_dir" ? check_dir(ctx, path.value()) : make_dir(ctx, path.value());
  }
  if (name == "get_pending") return get_pending(ctx);
  if (name == "get_save_state") return get_save_state(ctx);
  if (name == "resolve_pending") {
    auto path = args.text("path");
    if (!path) return common::error(path.error());
    auto pending_name = args.optional_text("name");
    if (!pending_name) return common::error(pending_name.error());
    return resolve_pending(ctx, path.value(), pending_name.value());
  }
  if (name == "reveal_save") return reveal_save(ctx);
  if (name == "list_windows") return list_windows(ctx);
  return list_mics(ctx);
}

// Any name other than pick_dir or export_logs is treated as resolve_choice. Its arguments are read
// in the order sessionId, choiceId, action, name, and the first one that fails is the reply.
Reply run_task(CommandContext& ctx, const std::string& name, const Json& json, const CommandOptions& options) {
  const Args args(json, name);
  if (name == "pick_dir") {
    auto current = args.text("current");
    if (!current) return common::error(current.error());
    return pick_dir(ctx, current.value());
  }
  if (name == "export_logs") return export_logs(ctx);
  auto session_id = args.u64("sessionId");
  if (!session_id) return common::error(session_id.error());
  auto choice_id = args.u64("choiceId");
  if (!choice_id) return common::error(choice_id.error());
  auto action = args.text("action");
  if (!action) return common::error(action.error());
  auto choice_name = args.optional_text("name");
  if (!choice_name) return common::error(choice_name.error());
  return resolve_choice(ctx, session_id.value(), choice_id.value(), action.value(), choice_name.value(),
                        options.choice_reply_timeout);
}

// Waits, on a worker, until the test's gate file is gone (or the limit, 10 s
// by default, passed), then answers get_save_state from there.
void answer_save_state_after_gate(const std::shared_ptr<CommandContext>& ctx, TaskPool& pool,
                                  framework::Invocation& invocation, const std::filesystem::path& gate,
                                  std::chrono::milliseconds limit) {
  // The responder is moved out of the invocation here, so the caller must not answer the
  // invocation again.
  pool.submit([ctx, gate, limit,
               responder = std::make_shared<framework::Responder>(std::move(invocation.responder))] {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    std::error_code error;
    // Polls every 20 ms. An error from exists counts as "gone", so an unreadable gate ends the
    // wait early.
    while (std::filesystem::exists(gate, error) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The state is answered whether or not the gate went away; the only difference is the warning.
    if (std::filesystem::exists(gate, error)) {
      common::log_warn("ravlo", fmt::format("RAVLO_TEST_SAVE_STATE_GATE 的文件 {} 过了 {} 秒仍在，不再等它",
                                            common::path_to_utf8(gate),
                                            std::chrono::duration<double>(limit).count()));
    }
    answer(*responder, get_save_state(*ctx));
  });
}

enum class Runs { NotACommand, UiThread, Task };

// Each new command needs its name in one of these arrays and a branch in run_sync or run_task. A
// name missing from both arrays is not a command.
Runs how_it_runs(std::string_view name) {
  static constexpr std::string_view kUiThread[] = {
      "get_config",  "set_config",     "preview_name",    "autostart_status", "recording_status",
      "check_dir",   "make_dir",       "open_folder",     "get_pending",      "get_save_state",
      "resolve_pending", "reveal_save", "list_windows",   "list_mics"};
  static constexpr std::string_view kTasks[] = {"resolve_choice", "pick_dir", "export_logs"};
  for (auto known : kUiThread) {
    if (name == known) return Runs::UiThread;
  }
  for (auto known : kTasks) {
    if (name == known) return Runs::Task;
  }
  return Runs::NotACommand;
}

}  // namespace

bool dispatch_command(const std::shared_ptr<CommandContext>& ctx, TaskPool& pool, framework::Invocation& invocation,
                      const CommandOptions& options) {
  switch (how_it_runs(invocation.name)) {
    case Runs::NotACommand:
      return false;
    case Runs::UiThread:
      // The log shows when a page has read its settings and when the save page
      // has filled in its choice: a page that loads slowly can be told from one
      // that never reached the program.
      if (invocation.name == "get_config" || invocation.name == "reveal_save") {
        common::log_info("ravlo", fmt::format("{} 页面调用 {}", invocation.window_label, invocation.name));
      }
      // This is the only UI-thread command answered through a callback, so the page's call stays
      // open until the file manager has started or failed to start.
      if (invocation.name == "open_folder") {
        // Answered once the file manager has been started, or could not be.
        open_folder(*ctx, [responder = std::make_shared<framework::Responder>(std::move(invocation.responder))](
                              const Reply& reply) { answer(*responder, reply); });
        return true;
      }
      // The gate applies only when the environment variable was set and the gate file exists at
      // the moment of the call; otherwise get_save_state is answered at once like the rest.
      if (invocation.name == "get_save_state" && !options.save_state_gate.empty()) {
        std::error_code error;
        if (std::filesystem::exists(options.save_state_gate, error)) {
          answer_save_state_after_gate(ctx, pool, invocation, options.save_state_gate, options.save_state_gate_limit);
          return true;
        }
      }
      answer(invocation.responder, run_sync(*ctx, invocation.name, invocation.args));
      return true;
    case Runs::Task:
      // The lambda holds its own copy of the context pointer, the options, the name and the
      // arguments, so the task does not depend on the invocation after submit. A thrown exception
      // becomes an error reply, so the page always gets an answer.
      pool.submit([ctx, options, name = invocation.name, args = std::move(invocation.args),
                   responder = std::make_shared<framework::Responder>(std::move(invocation.responder))] {
        Reply reply = common::error("");
        try {
          reply = run_task(*ctx, name, args, options);
        } catch (const std::exception& failure) {
          reply = common::error(fmt::format("处理操作失败：{}", failure.what()));
        }
        answer(*responder, reply);
      });
      return true;
  }
  return false;
}

CommandService::CommandService() : pool_(std::make_shared<TaskPool>()) {
  // Read once, when the service is built. Unset or empty leaves save_state_gate empty, which turns
  // the gate off.
  if (const char* gate = std::getenv("RAVLO_TEST_SAVE_STATE_GATE"); gate != nullptr && *gate != '\0') {
    options_.save_state_gate = common::path_from_utf8(gate);
  }
}

// A later attach replaces the earlier context. Tasks already queued keep the old one alive through
// their own shared_ptr copies.
void CommandService::attach(framework::App& app) { context_ = std::make_shared<AppCommandContext>(app); }

framework::CommandHandler CommandService::handler() {
  // Captures this, so the service must outlive the returned handler.
  return [this](framework::Invocation& invocation) {
    if (!context_) {
      // Before attach, unknown names are still passed on with false, and known ones are rejected
      // rather than left unanswered.
      if (how_it_runs(invocation.name) == Runs::NotACommand) return false;
      invocation.responder.reject("Ravlo 还没有准备好，请稍后再试");
      return true;
    }
    return dispatch_command(context_, *pool_, invocation, options_);
  };
}

}  // namespace ravlo
