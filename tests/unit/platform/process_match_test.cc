/*
 * Tests how executable names are matched against a process snapshot and how a name is taken from
 * /proc data. exe_names_match compares whole names, folding only ASCII letters. matching_processes
 * and pids_by_exe filter a snapshot with that comparison and keep snapshot order.
 * exe_name_from_proc takes the last part of argv[0], else of the exe link, else comm.
 */
#include "platform/common/process_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::ProcessEntry;

// A path, a missing extension, a trailing space or a wildcard all break the match. Non-ASCII
// letters are compared byte for byte.
TEST(ExeNamesMatch, WholeNamesIgnoringAsciiCaseOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  const Case cases[] = {
      {"GAME.EXE", "game.exe", true},
      {"Game.Exe", "GAME.exe", true},
      {"game.exe", "game", false},
      {"game.exe", "game.exe ", false},
      {"C:\\Games\\game.exe", "game.exe", false},
      {"/opt/game.exe", "game.exe", false},
      {"g*.exe", "game.exe", false},
      {"\xC3\x84.exe", "\xC3\xA4.exe", false},  // Ä / ä: only ASCII is folded
      {"\xC3\x84.exe", "\xC3\x84.EXE", true},
      {"", "", true},
      {"[", "{", false},  // neighbours of the letter ranges are not folded
      {"@", "`", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::exe_names_match(c.a, c.b), c.match) << c.a << " vs " << c.b;
  }
}

// Pid 13 matches both "a.exe" and "A.EXE" yet appears once. Pid 14 only starts with a wanted name
// and is left out.
TEST(MatchingProcesses, KeepsSnapshotOrderAndEachProcessOnce) {
  const std::vector<ProcessEntry> snapshot = {
      {10, "a.exe"}, {11, "other"}, {12, "B.EXE"}, {13, "A.exe"}, {14, "a.exe.bak"}};
  const auto found = platform::matching_processes(snapshot, {"b.exe", "a.exe", "A.EXE"});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].pid, 10u);
  EXPECT_EQ(found[1].pid, 12u);
  EXPECT_EQ(found[2].pid, 13u);
  // The entry keeps the snapshot's spelling, not the spelling of the name that matched it.
  EXPECT_EQ(found[1].exe, "B.EXE");

  EXPECT_TRUE(platform::matching_processes(snapshot, {}).empty());
  EXPECT_TRUE(platform::matching_processes({}, {"a.exe"}).empty());
}

TEST(PidsByExe, GivesEveryMatchingPidInOrder) {
  const std::vector<ProcessEntry> snapshot = {{7, "r5apex.exe"}, {3, "x"}, {5, "R5Apex.exe"}};
  // Pids come back in snapshot order, 7 before 5, not sorted. A name that is only a prefix finds
  // nothing.
  EXPECT_EQ(platform::pids_by_exe(snapshot, "r5apex.exe"), (std::vector<std::uint32_t>{7, 5}));
  EXPECT_TRUE(platform::pids_by_exe(snapshot, "r5apex").empty());
}

TEST(ExeNameFromProc, TakesArgv0ThenExeLinkThenComm) {
  using std::string_literals::operator""s;
  struct Case {
    std::string cmdline;
    std::string link;
    std::string comm;
    std::string expected;
  };
  // Both slash kinds separate parts, even when mixed in one path. A trailing " (deleted)" on the
  // link and a trailing newline on comm are dropped. An argv[0] ending in "/" has an empty last
  // part, so the link is used instead.
  const Case cases[] = {
      {"/usr/bin/sleep\0" "60\0"s, "/usr/bin/sleep", "sleep\n", "sleep"},
      // Wine and Proton show the Windows path in argv[0].
      {"C:\\Games\\Valorant\\VALORANT-Win64-Shipping.exe\0"s, "/usr/bin/wine64-preloader", "VALORANT-Win64-", 
       "VALORANT-Win64-Shipping.exe"},
      {"Z:\\home\\u/mixed\\Game.exe\0-arg\0"s, "", "", "Game.exe"},
      // A long name: comm is cut to 15 bytes, argv[0] is not.
      {"/tmp/x/Game Name-Win64-Shipping.exe\0"s, "/tmp/x/Game Name-Win64-Shipping.exe", "Game Name-Win64",
       "Game Name-Win64-Shipping.exe"},
      {"relative-name\0"s, "", "", "relative-name"},
      // No argv (kernel thread, zombie): the link, then comm.
      {"", "/usr/lib/firefox/firefox (deleted)", "firefox", "firefox"},
      {"", "", "kworker/0:1\n", "kworker/0:1"},
      {"dir/\0"s, "/bin/true", "true", "true"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::exe_name_from_proc(c.cmdline, c.link, c.comm), c.expected) << c.cmdline;
  }
}

}  // namespace
