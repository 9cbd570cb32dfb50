// The one active recording and its phase.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/config.h"
#include "recorder/engine/messages.h"
#include "recorder/engine/ports.h"

namespace recorder::engine {

// The game a relay candidate would record.
struct CandidateGame {
  config::Game game;
  CaptureTarget target;
  WindowHandle window = 0;
  bool monitor_scope = false;
};

// The session's relay candidate: the pre-warmed item, its game and the
// instant by which it must deliver a frame.
struct SessionCandidate {
  CandidateItem item;
  CandidateGame game;
  Instant deadline{};
};

struct RelayCooldown {
  CaptureTarget target;
  Instant retry_at{};
};

struct PhaseRecording {};

struct PhaseWaitingChoice {
  std::string game;  // the game that exited
  std::optional<MonitorIdentity> monitor;
  std::uint64_t choice_id = 0;
};

struct PhasePreparingDesktop {
  MonitorIdentity monitor;
  std::string from_game;
  Instant deadline{};
};

struct PhaseDesktop {
  MonitorIdentity monitor;
  std::string from_game;
  std::optional<Instant> unhealthy_since;
  std::optional<DesktopHealthFailure> failure;
};

using RecordingPhase = std::variant<PhaseRecording, PhaseWaitingChoice, PhasePreparingDesktop, PhaseDesktop>;

struct RecordingSession {
  std::uint64_t session_id = 0;
  std::string first_game;  // never changes, also not on a relay; names the file
  config::Game game;       // the game recorded now
  std::vector<config::Game> games_at_start;
  config::Scope scope_at_start = config::Scope::Window;
  bool monitor_scope = false;
  bool continue_after_exit = false;
  std::filesystem::path session_dir;
  std::string name_template;
  std::int64_t started_at_s = 0;  // unix seconds; local time derives from it
  std::optional<MonitorIdentity> monitor;
  std::optional<std::uint64_t> mic;
  bool mute_applied = false;
  std::unique_ptr<RecordingOutput> output;
  RecordingPhase phase = PhaseRecording{};
  std::optional<ReplySender> kept_reply;
  std::optional<SessionCandidate> candidate;
  std::optional<RelayCooldown> cooldown;
};

// What ending a recording does with the file.
struct FinishChoice {
  enum class Kind { AutoSave, SaveDefault, SaveAs, Discard, Skip };
  Kind kind = Kind::AutoSave;
  std::string name;  // SaveAs

  static FinishChoice auto_save() { return {Kind::AutoSave, {}}; }
  static FinishChoice save_default() { return {Kind::SaveDefault, {}}; }
  static FinishChoice save_as(std::string typed) { return {Kind::SaveAs, std::move(typed)}; }
  static FinishChoice discard() { return {Kind::Discard, {}}; }
  static FinishChoice skip() { return {Kind::Skip, {}}; }
};

}  // namespace recorder::engine
