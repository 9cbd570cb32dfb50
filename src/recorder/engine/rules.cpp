/*
 * Implements the loop's pure decisions: matching a game's processes through the platform matcher,
 * picking a capture window, folding one pass's drained commands into a single RecorderAction,
 * pruning and filling the ignored-games set, the video size and the parsing of work-folder names.
 * The functions share no state and change only their arguments; decide_recorder_action also
 * answers every choice it turns down through that choice's reply sender. retain_running_games and
 * matching_game_names both decide "running" through game_processes_of.
 */
#include "recorder/engine/rules.h"

#include <charconv>
#include <utility>
#include <variant>

namespace recorder::engine {

namespace {

// True when at least one process matches any of the game's configured exes.
bool has_running_process(const std::vector<ProcessEntry>& processes, const config::Game& game) {
  return !game_processes_of(processes, game).empty();
}

}  // namespace

std::vector<ProcessEntry> game_processes_of(const std::vector<ProcessEntry>& processes, const config::Game& game) {
  return platform::matching_processes(processes, game.exes);
}

std::optional<WindowEntry> choose_game_window(const config::Game& game,
                                              const std::vector<ProcessEntry>& game_processes,
                                              const std::vector<WindowEntry>& windows) {
  // The first exe in configured order that owns any window decides, even when a later exe owns a
  // larger one.
  for (const auto& exe : game.exes) {
    const auto pids = platform::pids_by_exe(game_processes, exe);
    const WindowEntry* best = nullptr;
    for (const auto& window : windows) {
      bool owned = false;
      // A window belongs to this exe when its pid equals the pid of any of the exe's processes.
      for (auto pid : pids) owned = owned || window.pid == pid;
      // The `>=` lets a later window of equal area replace an earlier one: areas 100, 200, 200
      // pick the third. `best` points into `windows` and is copied on return.
      if (owned && (best == nullptr || window.area >= best->area)) best = &window;
    }
    if (best != nullptr) return *best;
  }
  return std::nullopt;
}

std::string_view scope_log_name(bool monitor_scope) { return monitor_scope ? "Monitor" : "Window"; }

bool send_reply(std::optional<ReplySender>& sender, const ChoiceReply& reply) {
  // No sender counts as delivered, so callers never see a failure for a choice that asked for no
  // answer.
  if (!sender) return true;
  const bool delivered = !sender->send(reply).has_value();
  // The sender is dropped even when sending failed, so a choice is answered at most once and a
  // second call returns true without sending.
  sender.reset();
  return delivered;
}

// Trace [Choice (ids match), TraySkip, Choice (ids match)]: the first choice is accepted, TraySkip
// sets `tray`, the third is answered stale because a tray command was seen, and after the loop the
// tray command displaces the first, which is answered stale too; the kind is TraySkip.
RecorderAction decide_recorder_action(std::vector<RecorderMsg> messages, bool low_disk, std::uint64_t session_id,
                                      bool awaiting, std::uint64_t choice_id) {
  std::optional<RecorderAction::Kind> tray;
  std::optional<Choice> accepted;
  for (auto& message : messages) {
    if (std::holds_alternative<TraySave>(message) || std::holds_alternative<TraySkip>(message)) {
      // Only the first tray command counts; later tray commands of either kind are dropped without
      // effect.
      if (!tray) {
        tray = std::holds_alternative<TraySave>(message) ? RecorderAction::Kind::TraySave
                                                         : RecorderAction::Kind::TraySkip;
      }
      continue;
    }
    auto& choice = std::get<Choice>(message);
    // A choice is turned down when a tray command came before it, the disk is low, no choice is
    // awaited, its session or choice id is not the current one, or an earlier choice was already
    // accepted, so at most one choice is ever accepted.
    const bool rejected = tray.has_value() || low_disk || !awaiting || choice.session_id != session_id ||
                          choice.choice_id != choice_id || accepted.has_value();
    if (rejected) {
      (void)send_reply(choice.reply, ChoiceReply::of(ChoiceOutcome::Stale));
    } else {
      accepted = std::move(choice);
    }
  }

  RecorderAction action;
  // With no tray command, no low disk and no accepted choice, the kind stays Nothing and `reply`
  // stays empty.
  if (tray || low_disk) {
    // A tray command or low disk displaces the accepted choice.
    if (accepted) (void)send_reply(accepted->reply, ChoiceReply::of(ChoiceOutcome::Stale));
    action.kind = tray ? *tray : RecorderAction::Kind::LowDisk;
  } else if (accepted) {
    action.kind = RecorderAction::Kind::Choice;
    action.reply = std::move(accepted->reply);
    action.decision = std::move(accepted->decision);
  }
  return action;
}

void retain_running_games(std::set<std::string>& ignored, const std::vector<config::Game>& games,
                          const std::vector<ProcessEntry>& processes) {
  // std::set::erase returns the next iterator, so the loop advances either way without skipping an
  // entry.
  for (auto it = ignored.begin(); it != ignored.end();) {
    bool running = false;
    for (const auto& game : games) {
      // A name stays only if a configured game with exactly that name has a running process;
      // `enabled` is not checked here, and names with no configured game are removed.
      if (game.name == *it && has_running_process(processes, game)) {
        running = true;
        break;
      }
    }
    it = running ? std::next(it) : ignored.erase(it);
  }
}

void matching_game_names(std::set<std::string>& ignored, bool continue_after_exit, const std::string& game_name,
                         const std::vector<config::Game>& games, const std::vector<ProcessEntry>* processes,
                         const std::vector<ProcessEntry>& last_processes) {
  // Without continue_after_exit, only the ended game is ignored, whatever runs.
  if (!continue_after_exit) {
    ignored.insert(game_name);
    return;
  }
  const std::vector<ProcessEntry>* list = processes;
  // An empty last_processes counts as no list at all; a non-null `processes` pointing at an empty
  // list is used as is and ignores nothing, not even the ended game.
  if (list == nullptr && !last_processes.empty()) list = &last_processes;
  if (list == nullptr) {
    ignored.insert(game_name);
    return;
  }
  // Every enabled game with a running process is ignored, not only the ended one; the ended game
  // itself is added only if it is enabled and still running.
  for (const auto& game : games) {
    if (game.enabled && has_running_process(*list, game)) ignored.insert(game.name);
  }
}

std::pair<std::uint32_t, std::uint32_t> video_size(std::uint32_t resolution, std::uint32_t monitor_width,
                                                   std::uint32_t monitor_height) {
  // `& ~1u` clears the lowest bit: a 1366x767 monitor gives 1366x766.
  if (resolution == 0) return {monitor_width & ~1u, monitor_height & ~1u};
  // The product is taken in 64 bits so 16 * resolution cannot wrap. 1080 gives 1920x1080; 1000
  // gives 16000 / 9 = 1777, rounded to 1776x1000.
  const auto width = static_cast<std::uint32_t>(std::uint64_t{16} * resolution / 9) & ~1u;
  return {width, resolution};
}

// "+12" gives 12, "-0" gives 0; "", "+", "1a" and " 1" give none.
std::optional<std::int64_t> parse_session_folder_name(std::string_view name) {
  std::string_view digits = name;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse with the sign so that the most negative value fits.
  std::string text;
  // std::from_chars does not accept a leading '+', so the sign is stripped above and only '-' is
  // put back.
  if (negative) text.push_back('-');
  text.append(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An out-of-range value such as 9223372036854775808 fails here, while -9223372036854775808
  // parses.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace recorder::engine
