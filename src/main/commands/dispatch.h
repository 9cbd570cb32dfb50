// invoke_handler: picks the command by name, reads its arguments by key, runs
// it (on the UI thread, or as a task for the three that wait) and answers the
// page exactly once.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "framework/app.h"
#include "main/commands/commands.h"
#include "main/commands/context.h"
#include "main/commands/task_pool.h"

namespace ravlo {

// Long enough for a test to type into the waiting window on a busy machine;
// short enough that a user who sets the switch waits only a moment.
inline constexpr auto kSaveStateGateLimit = std::chrono::seconds(10);

struct CommandOptions {
  std::chrono::milliseconds choice_reply_timeout = kChoiceReplyTimeout;
  // Tests only: while this file exists get_save_state does not answer, so a
  // test can type into a save window whose page has not been filled yet.
  // The program reads it in every build, so the hold is short and bounded.
  std::filesystem::path save_state_gate;
  std::chrono::milliseconds save_state_gate_limit = kSaveStateGateLimit;
};

// True for the seventeen command names, also when the command then fails;
// false (the invocation left unanswered) for any other name.
bool dispatch_command(const std::shared_ptr<CommandContext>& ctx, TaskPool& pool, framework::Invocation& invocation,
                      const CommandOptions& options = {});

// What the program registers with the framework. The framework calls the
// handler before it hands out the App, so setup attaches it.
class CommandService {
 public:
  CommandService();
  void attach(framework::App& app);
  framework::CommandHandler handler();

 private:
  std::shared_ptr<CommandContext> context_;
  std::shared_ptr<TaskPool> pool_;
  CommandOptions options_;
};

}  // namespace ravlo
