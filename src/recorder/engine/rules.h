// Pure decisions of the recording loop: which processes belong to a game,
// which window to capture, how commands of one pass fold into one action, who
// is left alone after a recording, the video size and work-folder names.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/common/process_match.h"
#include "recorder/engine/messages.h"
#include "recorder/engine/ports.h"

namespace recorder::engine {

// The game's processes (whole names, ASCII letters compared without case).
std::vector<ProcessEntry> game_processes_of(const std::vector<ProcessEntry>& processes, const config::Game& game);

// The game's window: exe by exe in configured order, the largest window of the
// first exe that has one; a later window in the list wins a tie.
std::optional<WindowEntry> choose_game_window(const config::Game& game,
                                              const std::vector<ProcessEntry>& game_processes,
                                              const std::vector<WindowEntry>& windows);

// "Monitor" or "Window": how log lines name a recording's capture scope.
std::string_view scope_log_name(bool monitor_scope);

// The action one pass takes for its drained commands.
struct RecorderAction {
  enum class Kind { Nothing, TraySave, TraySkip, LowDisk, Choice };
  Kind kind = Kind::Nothing;
  std::optional<ReplySender> reply;  // Choice
  ChoiceDecision decision;           // Choice
};

// Sends `reply` on the sender, if any, and drops the sender. False when the
// receiver had given up, so the answer reached nobody.
bool send_reply(std::optional<ReplySender>& sender, const ChoiceReply& reply);

// The first tray command wins; then low disk; then the one accepted Choice.
// Every rejected or displaced Choice with a sender is answered "stale".
RecorderAction decide_recorder_action(std::vector<RecorderMsg> messages, bool low_disk, std::uint64_t session_id,
                                      bool awaiting, std::uint64_t choice_id);

// Keeps a name only while a configured game of that name still runs.
void retain_running_games(std::set<std::string>& ignored, const std::vector<config::Game>& games,
                          const std::vector<ProcessEntry>& processes);

// Fills the ignore set after a recording ended.
void matching_game_names(std::set<std::string>& ignored, bool continue_after_exit, const std::string& game_name,
                         const std::vector<config::Game>& games, const std::vector<ProcessEntry>* processes,
                         const std::vector<ProcessEntry>& last_processes);

// Height `resolution`, width 16/9 of it rounded down to even; 0 takes the
// monitor's size with both sides rounded down to even.
std::pair<std::uint32_t, std::uint32_t> video_size(std::uint32_t resolution, std::uint32_t monitor_width,
                                                   std::uint32_t monitor_height);

// A work-folder name: optional sign and ASCII digits only, within 64 bits.
std::optional<std::int64_t> parse_session_folder_name(std::string_view name);

}  // namespace recorder::engine
