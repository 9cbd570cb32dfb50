/*
 * Unit tests for the engine's rule functions, each called directly on hand-built process, window
 * and message lists rather than through a recorder. The rules covered are exe-name matching that
 * folds only ASCII case, picking a game's window, folding one pass's messages into a single
 * recorder action, building and pruning the ignored-game set, choosing a video size, and parsing
 * work folder names. Table-driven cases wrap each iteration in SCOPED_TRACE so that a failure
 * names its case.
 */
#include <gtest/gtest.h>

#include "recorder/engine/rules.h"

namespace recorder::engine {
namespace {

// Games are enabled unless told otherwise, and the last field is left empty.
config::Game game(std::string name, std::vector<std::string> exes, bool enabled = true) {
  return config::Game{std::move(name), std::move(exes), enabled, std::nullopt};
}

TEST(EngineRulesTest, ExeMatchingFoldsOnlyAsciiCase) {
  EXPECT_TRUE(platform::exe_names_match("R5Apex.EXE", "r5apex.exe"));
  // Whitespace is not trimmed, so a trailing space breaks the match.
  EXPECT_FALSE(platform::exe_names_match("r5apex.exe ", "r5apex.exe"));
  // Only ASCII letters fold, so these two non-ASCII names stay different.
  EXPECT_FALSE(platform::exe_names_match("Ä.exe", "ä.exe"));
  const std::vector<ProcessEntry> processes{{1, "a.exe"}, {2, "B.exe"}, {3, "a.exe"}};
  // The result follows the process list's order, not the game's exe order. Each process appears
  // once, even though a.exe and A.EXE both match it.
  EXPECT_EQ(game_processes_of(processes, game("G", {"b.exe", "A.EXE", "a.exe"})),
            (std::vector<ProcessEntry>{{1, "a.exe"}, {2, "B.exe"}, {3, "a.exe"}}));
  // Every pid whose name matches is returned, in process order.
  EXPECT_EQ(platform::pids_by_exe(processes, "A.exe"), (std::vector<std::uint32_t>{1, 3}));
}

TEST(EngineRulesTest, GameWindowIsLargestOfFirstExeWithOneLaterWinningTies) {
  const config::Game apex = game("Apex", {"r5apex.exe", "r5apex_dx12.exe"});
  const std::vector<ProcessEntry> processes{{10, "r5apex_dx12.exe"}, {11, "r5apex.exe"}};
  struct Case {
    const char* name;
    std::vector<WindowEntry> windows;
    std::optional<WindowHandle> chosen;
  };
  // Each window is {"", handle, size, pid}. Pid 11 runs r5apex.exe, the first exe, so in the first
  // case handle 2 (size 100) beats handle 1 (size 9000, pid 10).
  const Case cases[] = {
      {"first exe wins over a larger window of the second", {{"", 1, 9000, 10}, {"", 2, 100, 11}}, 2},
      {"largest of the exe", {{"", 1, 100, 11}, {"", 2, 300, 11}, {"", 3, 200, 11}}, 2},
      {"later window wins a tie", {{"", 1, 300, 11}, {"", 2, 300, 11}}, 2},
      {"second exe when the first has none", {{"", 5, 50, 10}, {"", 6, 70, 99}}, 5},
      {"no window of the game", {{"", 6, 70, 99}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = choose_game_window(apex, processes, c.windows);
    ASSERT_EQ(window.has_value(), c.chosen.has_value());
    if (window) {
      EXPECT_EQ(window->hwnd, *c.chosen);
    }
  }
}

// Wraps a one-shot reply channel. answer() reads without blocking and returns "none" when nothing
// was sent, otherwise the error text or the outcome text.
struct Probe {
  Probe() {
    auto [tx, rx] = common::make_oneshot<ChoiceReply>();
    sender = std::move(tx);
    receiver = std::move(rx);
  }
  std::string answer() {
    ChoiceReply reply;
    if (receiver.try_recv(reply) != common::RecvStatus::Value) return "none";
    return reply.is_error() ? reply.error() : outcome_text(reply.outcome());
  }
  ReplySender sender;
  common::Receiver<ChoiceReply> receiver;
};

TEST(EngineRulesTest, CommandFolding) {
  using Kind = RecorderAction::Kind;
  struct Case {
    const char* name;
    std::vector<int> messages;  // 0 TraySave, 1 TraySkip, 2 matching Choice, 3 Choice of an old question
    bool low_disk;
    bool awaiting;
    Kind action;
    std::vector<std::string> answers;  // one per Choice, in order
  };
  const Case cases[] = {
      {"nothing", {}, false, true, Kind::Nothing, {}},
      {"accepted choice", {2}, false, true, Kind::Choice, {"none"}},
      {"second choice of the pass is stale", {2, 2}, false, true, Kind::Choice, {"none", "stale"}},
      {"old question", {3}, false, true, Kind::Nothing, {"stale"}},
      {"not awaiting", {2}, false, false, Kind::Nothing, {"stale"}},
      {"low disk", {2}, true, true, Kind::LowDisk, {"stale"}},
      {"tray after the choice displaces it", {2, 0}, false, true, Kind::TraySave, {"stale"}},
      {"choice after the tray", {1, 2}, false, true, Kind::TraySkip, {"stale"}},
      {"first tray command wins", {0, 1}, false, true, Kind::TraySave, {}},
      {"tray wins over low disk", {1}, true, true, Kind::TraySkip, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Probe> probes(c.messages.size());
    std::vector<RecorderMsg> messages;
    std::vector<std::size_t> choice_probes;
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      switch (c.messages[i]) {
        case 0: messages.emplace_back(TraySave{}); break;
        case 1: messages.emplace_back(TraySkip{}); break;
        default:
          // Every Choice carries session 4. Choice id 7 matches the question asked below, while 6
          // stands for an older question.
          messages.emplace_back(Choice{probes[i].sender, ChoiceDecision::discard(), 4, c.messages[i] == 2 ? 7u : 6u});
          choice_probes.push_back(i);
      }
    }
    // Arguments: the messages, low disk, current session 4, whether a choice is awaited, and
    // current choice 7. Per the table, a tray command beats both low disk and any Choice, and the
    // first tray command wins. Every Choice that is not taken is answered "stale". The taken
    // Choice gets no answer here, because its sender moves into action.reply.
    RecorderAction action = decide_recorder_action(std::move(messages), c.low_disk, 4, c.awaiting, 7);
    EXPECT_EQ(action.kind, c.action);
    ASSERT_EQ(choice_probes.size(), c.answers.size());
    // Answers are checked in message order, one per Choice.
    for (std::size_t i = 0; i < choice_probes.size(); ++i) EXPECT_EQ(probes[choice_probes[i]].answer(), c.answers[i]);
    if (action.kind == Kind::Choice) {
      EXPECT_TRUE(action.reply.has_value());
      EXPECT_EQ(action.decision, ChoiceDecision::discard());
    }
  }
}

TEST(EngineRulesTest, IgnoreSetAfterAnEndingAndPruning) {
  const std::vector<config::Game> games{game("LOL", {"lol.exe"}), game("Apex", {"r5apex.exe"}),
                                        game("Off", {"off.exe"}, false)};
  const std::vector<ProcessEntry> running{{1, "lol.exe"}, {2, "off.exe"}};
  std::set<std::string> ignored;
  // Outside continue mode only the ended game's name is ignored.
  matching_game_names(ignored, false, "Apex", games, &running, {});
  EXPECT_EQ(ignored, (std::set<std::string>{"Apex"}));

  // Continue mode: every enabled running game, the ended one only while it runs.
  ignored.clear();
  matching_game_names(ignored, true, "Apex", games, &running, {});
  EXPECT_EQ(ignored, (std::set<std::string>{"LOL"}));

  // A failed snapshot falls back to the last list, else to the game's name.
  ignored.clear();
  // The null snapshot falls back to the last list, where R5Apex.exe matches Apex despite its case.
  matching_game_names(ignored, true, "Apex", games, nullptr, {{3, "R5Apex.exe"}});
  EXPECT_EQ(ignored, (std::set<std::string>{"Apex"}));
  ignored.clear();
  matching_game_names(ignored, true, "Gone", games, nullptr, {});
  EXPECT_EQ(ignored, (std::set<std::string>{"Gone"}));

  // Names stay while a configured game of that name runs, enabled or not.
  ignored = {"LOL", "Apex", "Off", "Renamed"};
  // Apex goes because it is not running, and Renamed goes because no configured game has that
  // name.
  retain_running_games(ignored, games, running);
  EXPECT_EQ(ignored, (std::set<std::string>{"LOL", "Off"}));
}

TEST(EngineRulesTest, VideoSize) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(video_size(1080, 0, 0), (Size{1920, 1080}));
  EXPECT_EQ(video_size(720, 0, 0), (Size{1280, 720}));
  EXPECT_EQ(video_size(1440, 0, 0), (Size{2560, 1440}));
  // 480 gives 852, an even width just below 480*16/9 = 853.3.
  EXPECT_EQ(video_size(480, 0, 0), (Size{852, 480}));
  EXPECT_EQ(video_size(1081, 0, 0), (Size{1920, 1081}));
  // With a zero height, 2561x1441 comes out as 2560x1440.
  EXPECT_EQ(video_size(0, 2561, 1441), (Size{2560, 1440}));
}

TEST(EngineRulesTest, WorkFolderNames) {
  // An optional sign and leading zeros are accepted, and the full int64 range is allowed including
  // INT64_MIN. Overflow, whitespace, fractions, bare or doubled signs and the empty string give
  // nullopt.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"1735718400", 1735718400}, {"+12", 12}, {"-5", -5}, {"0012", 12},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", std::nullopt},
      {"abc", std::nullopt}, {"12a", std::nullopt}, {" 12", std::nullopt}, {"1.5", std::nullopt},
      {"+", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt}, {"+-1", std::nullopt},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(parse_session_folder_name(name), value);
  }
}

}  // namespace
}  // namespace recorder::engine
