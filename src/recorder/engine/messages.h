// What crosses threads to and from the recording thread: the commands it
// takes, its answers to the save window, the waiting save question and the
// recording status shown to the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/channel.h"

namespace recorder {

// The save window's decision.
struct ChoiceDecision {
  enum class Kind { Continue, Save, Discard, Closed };

  Kind kind = Kind::Closed;
  std::string name;  // typed file name for Save, not yet cleaned; empty otherwise

  static ChoiceDecision continue_recording() { return {Kind::Continue, {}}; }
  static ChoiceDecision save(std::string typed_name) { return {Kind::Save, std::move(typed_name)}; }
  static ChoiceDecision discard() { return {Kind::Discard, {}}; }
  static ChoiceDecision closed() { return {Kind::Closed, {}}; }

  bool operator==(const ChoiceDecision&) const = default;
};

enum class ChoiceOutcome { Continued, Ended, Stale };

// "continued", "ended", "stale": what the page is told.
inline const char* outcome_text(ChoiceOutcome outcome) {
  switch (outcome) {
    case ChoiceOutcome::Continued: return "continued";
    case ChoiceOutcome::Ended: return "ended";
    case ChoiceOutcome::Stale: return "stale";
  }
  return "stale";
}

// The recording thread's answer to one Choice: an outcome or an error text.
class ChoiceReply {
 public:
  ChoiceReply() = default;
  static ChoiceReply of(ChoiceOutcome outcome) { return ChoiceReply(outcome); }
  static ChoiceReply failed(std::string text) { return ChoiceReply(std::move(text)); }

  bool is_error() const { return data_.index() == 1; }
  ChoiceOutcome outcome() const { return std::get<0>(data_); }
  const std::string& error() const { return std::get<1>(data_); }

  bool operator==(const ChoiceReply&) const = default;

 private:
  explicit ChoiceReply(ChoiceOutcome outcome) : data_(outcome) {}
  explicit ChoiceReply(std::string text) : data_(std::move(text)) {}

  std::variant<ChoiceOutcome, std::string> data_{ChoiceOutcome::Stale};
};

using ReplySender = common::Sender<ChoiceReply>;

// Tray "stop": end the recording and save it under the default name.
struct TraySave {};
// Tray "skip": end the recording and delete it.
struct TraySkip {};
// The save window's decision for question (session_id, choice_id). The close
// handler sends Closed without a reply sender.
struct Choice {
  std::optional<ReplySender> reply;
  ChoiceDecision decision;
  std::uint64_t session_id = 0;
  std::uint64_t choice_id = 0;
};

using RecorderMsg = std::variant<TraySave, TraySkip, Choice>;
using RecorderSender = common::Sender<RecorderMsg>;
using RecorderReceiver = common::Receiver<RecorderMsg>;

// The save question waiting in the shared state while the recording is paused.
struct PendingChoice {
  std::uint64_t session_id = 0;
  std::uint64_t choice_id = 0;
  std::string first_game;    // game the recording started with; names the file
  std::string last_game;     // game that exited; differs after a relay
  std::string default_name;  // rendered default file name, without ".mp4"
  std::filesystem::path out_dir;
  std::optional<std::string> monitor_name;

  bool operator==(const PendingChoice&) const = default;
};

// What the user is told about the recorder.
struct RecordingStatus {
  enum class Kind { Idle, Game, WaitingChoice, Desktop };

  Kind kind = Kind::Idle;
  std::string game;          // Game, WaitingChoice
  std::string from_game;     // Desktop
  std::string monitor_name;  // Desktop

  static RecordingStatus idle() { return {}; }
  static RecordingStatus recording_game(std::string name) { return {Kind::Game, std::move(name), {}, {}}; }
  static RecordingStatus waiting_choice(std::string name) { return {Kind::WaitingChoice, std::move(name), {}, {}}; }
  static RecordingStatus desktop(std::string from, std::string monitor) {
    return {Kind::Desktop, {}, std::move(from), std::move(monitor)};
  }

  // The tray icon blinks while something is being recorded.
  bool is_recording() const { return kind == Kind::Game || kind == Kind::Desktop; }

  bool operator==(const RecordingStatus&) const = default;
};

const char* kind_name(RecordingStatus::Kind kind);

// The tray status line; the tooltip is "Ravlo - " followed by it.
std::string status_text(const RecordingStatus& status);
std::string status_tooltip(const RecordingStatus& status);

// {"kind":"idle"}, {"kind":"game","game":…}, {"kind":"waiting_choice","game":…},
// {"kind":"desktop","from_game":…,"monitor_name":…}: the event payload and the
// reply of the recording_status command.
nlohmann::ordered_json status_to_json(const RecordingStatus& status);

}  // namespace recorder
