// The recording thread: one loop whose body is run_one_pass(). Each pass waits
// for commands until the next tick, folds them into one action and, on a due
// tick, does the work of the current state: watching for games while idle, or
// the work of the recording's phase.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"
#include "config/config.h"
#include "recorder/engine/files.h"
#include "recorder/engine/ports.h"
#include "recorder/engine/rules.h"
#include "recorder/engine/session.h"

namespace recorder::engine {

inline constexpr std::uint64_t kStartFreeBytes = 5ull << 30;    // no recording starts below 5 GiB
inline constexpr std::uint64_t kKeepFreeBytes = 1ull << 30;     // a recording stops below 1 GiB

class Recorder {
 public:
  explicit Recorder(Ports ports);

  // One pass of the loop. False once the command queue is closed: the session,
  // if any, is dropped without being ended and the loop must stop.
  bool run_one_pass();

  // Runs passes until the queue is closed.
  void run();

  const std::optional<RecordingSession>& session() const { return session_; }
  const std::set<std::string>& ignored_games() const { return ignored_games_; }
  const std::set<std::string>& notified_games() const { return notified_games_; }
  std::uint64_t next_session_id() const { return next_session_id_; }
  std::uint64_t next_choice_id() const { return next_choice_id_; }
  Instant tick_due() const { return tick_due_; }
  bool halted() const { return halted_; }

 private:
  // The process snapshot of one pass.
  struct Snapshot {
    enum class State { NotTaken, Failed, Taken };
    State state = State::NotTaken;
    std::vector<ProcessEntry> processes;
    const std::vector<ProcessEntry>* list() const { return state == State::Taken ? &processes : nullptr; }
  };

  // How one ending goes (the loop's ending steps with their variations).
  struct Ending {
    FinishChoice choice;
    std::string reason;
    std::optional<std::string> notification;
    bool fill_ignored = true;
    bool take_snapshot = true;                             // else use `snapshot`
    const std::vector<ProcessEntry>* snapshot = nullptr;   // when not taking one
    std::optional<std::string> ended_game;                 // default: the session's game
    bool renew_tick = true;
  };

  bool pass();
  // libobs stopped answering: tells the user once and records nothing more
  // this run. The recording, if any, is dropped without being ended, so its
  // work folder and the marker stay for the next start.
  bool check_unresponsive();
  void recover_from_exception(const std::string& what);
  Duration tick_interval() const;
  Snapshot take_phase_snapshot(const config::Config& settings, Instant now);
  void apply_mic_mute();
  // Once the sound server came back, the recording's sound sources are made
  // anew; the user is told when that fails.
  void follow_sound_server();
  void answer_stale_choices(std::vector<RecorderMsg>& messages);
  void drain(std::vector<RecorderMsg>& messages);
  // Why the recording must stop for its drive: below 1 GiB free, or a
  // reading that failed (said with its cause, never as a full disk). None
  // while it may go on.
  struct DiskStop {
    std::string reason;
    std::string notice;
  };
  std::optional<DiskStop> disk_stop();

  // Idle watch and start.
  void idle_watch(const config::Config& settings);
  void start_recording(const config::Config& settings, const config::Game& game,
                       const std::vector<ProcessEntry>& game_processes, const CaptureTarget& target,
                       const MonitorInfo& monitor);

  // Phases.
  void recording_tick(const config::Config& settings, const Snapshot& snapshot);
  void game_exited(const config::Config& settings, const Snapshot& snapshot);
  void handle_choice(const config::Config& settings, std::optional<ReplySender> reply, ChoiceDecision decision);
  // Answers a decision the save window sent. When the page has stopped
  // waiting for the answer, the save window is refreshed instead, so it does
  // not keep an error for a choice that has since been settled.
  void answer_choice(std::optional<ReplySender>& reply, const ChoiceReply& answer);
  void preparation_step(const config::Config& settings, Instant now);
  bool hide_save_window();
  std::optional<bool> wait_for_answer(common::Receiver<bool>& answer_rx, Duration limit);
  void desktop_step(const config::Config& settings, Instant now, const Snapshot& snapshot);
  std::optional<CandidateGame> find_relay_target(const std::vector<ProcessEntry>& processes);
  void relay(Instant now, bool healthy, const std::vector<ProcessEntry>& processes);
  void revoke_candidate();
  void drop_candidate(Instant now, bool had_snapshot);
  void try_new_relay(const CandidateGame& target, Instant now, bool healthy);
  void promote(Instant now);
  void hand_over(const CandidateGame& next, const std::string& record);

  // Endings.
  common::Status end_recording(const config::Config& settings, Ending ending);
  common::Status finish_recording(RecordingSession session, FinishChoice choice, const std::string& reason);

  void log_and_notify(const std::string& text) { files_.log_and_notify(text); }

  Ports ports_;
  RecordingFiles files_;
  std::optional<RecordingSession> session_;
  std::set<std::string> ignored_games_;
  std::set<std::string> notified_games_;
  std::uint64_t next_session_id_ = 1;
  std::uint64_t sound_server_returns_ = 0;  // as last seen
  std::uint64_t next_choice_id_ = 1;
  // The game of the recording being ended, until its ending is done: an
  // exception on the way still leaves the game alone afterwards.
  struct EndingGame {
    std::string name;
    bool continue_after_exit = false;
  };
  std::optional<EndingGame> ending_;
  bool halted_ = false;  // libobs is stuck: nothing more is recorded
  Instant tick_due_{};
  Instant snapshot_due_{};
  std::vector<ProcessEntry> last_processes_;
};

}  // namespace recorder::engine
