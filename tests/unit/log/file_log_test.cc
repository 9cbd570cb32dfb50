/*
 * Tests the rotating file log: the record line layout, how start() continues or rotates the
 * current file, rotation before a record would pass the size limit, pruning of old files, counters
 * for rotations within one second, whole lines from many threads, and installing the log as the
 * global sink. The fixture gives each test its own folder and a clock that returns its now_ field,
 * so rotated names follow from now_. Tests lay out files at chosen sizes with make_file, run
 * start() and write(), then check the set of file names in the folder and the files' bytes.
 */
#include "common/log/file_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/path_text.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using common::LocalTime;
using common::LogLevel;

// The fixture's starting time; files rotated at this moment are named
// Ravlo_2025-03-07_09-05-02.log.
constexpr LocalTime kMorning{2025, 3, 7, 9, 5, 2};
// The limit the default settings rotate at, as the tests show: a file of kMax - 1 bytes is
// continued, one of exactly kMax is rotated.
constexpr uint64_t kMax = 2'000'000;

// Binary mode keeps the bytes exactly as written, so "\n" comparisons hold on every platform; a
// file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FileLogLine, Layout) {
  struct Case {
    LocalTime time;
    LogLevel level;
    std::string target;
    std::string message;
    std::string want;
  };
  const Case cases[] = {
      {kMorning, LogLevel::Info, "ravlo", "Ravlo 0.2.1 启动，参数 []",
       "[2025-03-07][09:05:02][INFO][ravlo] Ravlo 0.2.1 启动，参数 []\n"},
      {{2026, 12, 31, 23, 59, 58}, LogLevel::Warn, "ravlo::recorder", "通知：x",
       "[2026-12-31][23:59:58][WARN][ravlo::recorder] 通知：x\n"},
      {{987, 1, 2, 0, 0, 0}, LogLevel::Error, "obs", "", "[0987-01-02][00:00:00][ERROR][obs] \n"},
      // Continuation lines of a multi-line message carry no prefix.
      {kMorning, LogLevel::Error, "ravlo", "panic: panicked at a.cpp:1:2:\nboom",
       "[2025-03-07][09:05:02][ERROR][ravlo] panic: panicked at a.cpp:1:2:\nboom\n"},
  };
  // The cases show the layout rules: the year is padded to four digits (987 gives 0987), the level
  // is upper case, and an empty message still leaves the space after the target.
  for (const Case& c : cases) EXPECT_EQ(common::format_log_line(c.time, c.level, c.target, c.message), c.want);
}

// A log folder of its own and a clock the test sets.
class FileLog : public testing::Test {
 protected:
  void SetUp() override { folder_ = temp_.path(); }

  common::LogFileSettings settings() {
    common::LogFileSettings s;
    s.folder = folder_;
    s.base_name = "Ravlo";
    // The lambda reads now_ through this on every call, so a test that changes now_ changes both
    // the record time and the next rotated name.
    s.clock = [this] { return now_; };
    return s;
  }

  fs::path current() const { return folder_ / "Ravlo.log"; }

  // The inner scope closes the stream before resize_file; a larger size pads with zero bytes, and
  // a size no larger than head leaves just head, so make_file("x", 10) gives "old\n" plus six
  // zeros.
  void make_file(const std::string& name, uint64_t size_bytes, const std::string& head = "old\n") {
    { std::ofstream(folder_ / name, std::ios::binary) << head; }
    if (size_bytes > head.size()) fs::resize_file(folder_ / name, size_bytes);
  }

  std::set<std::string> names() const {
    std::set<std::string> result;
    // Only file names are kept, as UTF-8, and the set makes the comparisons independent of
    // directory order.
    for (const auto& entry : fs::directory_iterator(folder_)) result.insert(common::path_to_utf8(entry.path().filename()));
    return result;
  }

  // The length of a record line made now, for sizing files to the limit.
  size_t line_size(std::string_view message) const {
    // Uses level Info and target "t", so it only matches writes made with those two.
    return common::format_log_line(now_, LogLevel::Info, "t", message).size();
  }

  test_support::TempFolder temp_{"ravlo-log"};
  fs::path folder_;
  LocalTime now_ = kMorning;
};

// The first log is closed by its scope before make_file truncates and refills Ravlo.log for the
// second start.
TEST_F(FileLog, StartContinuesASmallerFileAndRotatesAFullOne) {
  make_file("Ravlo.log", kMax - 1);
  {
    common::RotatingLogFile log(settings());
    ASSERT_TRUE(log.start().ok());
    EXPECT_EQ(names(), std::set<std::string>{"Ravlo.log"});
    EXPECT_EQ(fs::file_size(current()), kMax - 1);
  }

  // Exactly kMax bytes counts as full: start() renames it with now_'s time and begins an empty
  // Ravlo.log, and the renamed file keeps the old head.
  make_file("Ravlo.log", kMax, "full\n");
  common::RotatingLogFile log(settings());
  ASSERT_TRUE(log.start().ok());
  EXPECT_EQ(names(), (std::set<std::string>{"Ravlo.log", "Ravlo_2025-03-07_09-05-02.log"}));
  EXPECT_EQ(fs::file_size(current()), 0u);
  EXPECT_EQ(read_file(folder_ / "Ravlo_2025-03-07_09-05-02.log").substr(0, 5), "full\n");

  log.write(LogLevel::Info, "ravlo", "fresh");
  EXPECT_EQ(read_file(current()), "[2025-03-07][09:05:02][INFO][ravlo] fresh\n");
}

TEST_F(FileLog, RotatesBeforeARecordThatWouldPassTheLimit) {
  // Exactly reaching the limit stays in the file; one byte more rotates first.
  make_file("Ravlo.log", kMax - line_size("12345"));
  common::RotatingLogFile log(settings());
  ASSERT_TRUE(log.start().ok());
  log.write(LogLevel::Info, "t", "12345");
  EXPECT_EQ(fs::file_size(current()), kMax);
  EXPECT_EQ(names(), std::set<std::string>{"Ravlo.log"});

  // Moving the clock one second makes the rotated name differ from kMorning's.
  now_.second = 3;
  log.write(LogLevel::Warn, "t", "next");
  EXPECT_EQ(names(), (std::set<std::string>{"Ravlo.log", "Ravlo_2025-03-07_09-05-03.log"}));
  // The rotated file keeps all kMax bytes; the new record goes only into the fresh file.
  EXPECT_EQ(fs::file_size(folder_ / "Ravlo_2025-03-07_09-05-03.log"), kMax);
  EXPECT_EQ(read_file(current()), "[2025-03-07][09:05:03][WARN][t] next\n");
}

TEST_F(FileLog, OversizedRecordGoesWholeIntoAnEmptyFile) {
  common::LogFileSettings s = settings();
  // A 100-byte limit with a 300-character message: the record is neither split nor dropped.
  s.max_bytes = 100;
  common::RotatingLogFile log(s);
  ASSERT_TRUE(log.start().ok());
  const std::string big(300, 'x');
  log.write(LogLevel::Info, "t", big);
  EXPECT_EQ(names(), std::set<std::string>{"Ravlo.log"});
  EXPECT_EQ(read_file(current()), common::format_log_line(now_, LogLevel::Info, "t", big));

  // The next record finds a non-empty, over-full file and starts a new one.
  log.write(LogLevel::Info, "t", "small");
  EXPECT_EQ(names().size(), 2u);
  EXPECT_EQ(read_file(current()), common::format_log_line(now_, LogLevel::Info, "t", "small"));
}

// start() prunes too: of the five old files matching the pattern, the two oldest by name (01-01
// and 01-02.log.bak) are removed, and Ravlo.log is the empty file start() makes.
TEST_F(FileLog, PrunesToThreeOldFilesCountingBak) {
  // Oldest first by name; ".log.bak" files count; other names are left alone.
  make_file("Ravlo_2025-01-01_00-00-00.log", 10);
  make_file("Ravlo_2025-01-02_00-00-00.log.bak", 10);
  make_file("Ravlo_2025-01-03_00-00-00.log", 10);
  make_file("Ravlo_2025-01-03_00-00-00_1.log", 10);
  make_file("Ravlo_2025-01-04_00-00-00.log.bak", 10);
  make_file("Ravlo.log.bak", 10);
  make_file("Ravlo-2020.log", 10);
  make_file("Other_2020-01-01_00-00-00.log", 10);
  make_file("Ravlo_2020-01-01_00-00-00.txt", 10);

  {
    // Closed before the next one starts: Windows renames no open file.
    common::RotatingLogFile log(settings());
    ASSERT_TRUE(log.start().ok());
  }
  const std::set<std::string> untouched{"Ravlo.log", "Ravlo.log.bak", "Ravlo-2020.log", "Other_2020-01-01_00-00-00.log",
                                        "Ravlo_2020-01-01_00-00-00.txt"};
  std::set<std::string> want = untouched;
  // By byte order "00-00-00.log" sorts before "00-00-00_1.log" because '.' is below '_', so the
  // unsuffixed file is the older one.
  want.insert({"Ravlo_2025-01-03_00-00-00.log", "Ravlo_2025-01-03_00-00-00_1.log", "Ravlo_2025-01-04_00-00-00.log.bak"});
  EXPECT_EQ(names(), want);

  // A rotation keeps three old files: the oldest goes before the rename.
  make_file("Ravlo.log", kMax);
  common::RotatingLogFile full(settings());
  ASSERT_TRUE(full.start().ok());
  want = untouched;
  want.insert({"Ravlo_2025-01-03_00-00-00_1.log", "Ravlo_2025-01-04_00-00-00.log.bak", "Ravlo_2025-03-07_09-05-02.log"});
  EXPECT_EQ(names(), want);
  EXPECT_EQ(fs::file_size(current()), 0u);
}

TEST_F(FileLog, RotationsInOneSecondGetCounters) {
  common::LogFileSettings s = settings();
  // Each line here is 52 bytes: one fits under 60 and two do not, so every write after the first
  // rotates.
  s.max_bytes = 60;
  common::RotatingLogFile log(s);
  ASSERT_TRUE(log.start().ok());
  for (int i = 0; i < 4; ++i) log.write(LogLevel::Info, "ravlo", fmt::format("record number {}", i));
  // Three rotations in one second: the first takes the plain name, later ones get _1 and _2, and
  // record 3 stays in Ravlo.log.
  EXPECT_EQ(names(), (std::set<std::string>{"Ravlo.log", "Ravlo_2025-03-07_09-05-02.log",
                                             "Ravlo_2025-03-07_09-05-02_1.log", "Ravlo_2025-03-07_09-05-02_2.log"}));
  EXPECT_EQ(read_file(folder_ / "Ravlo_2025-03-07_09-05-02.log"),
            "[2025-03-07][09:05:02][INFO][ravlo] record number 0\n");
  EXPECT_EQ(read_file(folder_ / "Ravlo_2025-03-07_09-05-02_2.log"),
            "[2025-03-07][09:05:02][INFO][ravlo] record number 2\n");
  EXPECT_EQ(read_file(current()), "[2025-03-07][09:05:02][INFO][ravlo] record number 3\n");
}

TEST_F(FileLog, ThreadsWriteWholeLines) {
  common::RotatingLogFile log(settings());
  ASSERT_TRUE(log.start().ok());
  constexpr int kThreads = 8;
  constexpr int kRecords = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The threads hold log by reference; they are all joined before log leaves scope.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kRecords; ++i) {
        log.write(LogLevel::Info, "ravlo::recorder", fmt::format("thread {} record {} {}", t, i, std::string(40, 'x')));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // About 2,400 lines of roughly 100 bytes stay far under kMax, so every record should be in
  // Ravlo.log.
  std::istringstream lines(read_file(current()));
  const std::regex whole(R"(\[2025-03-07\]\[09:05:02\]\[INFO\]\[ravlo::recorder\] thread (\d+) record (\d+) x{40})");
  std::set<std::pair<int, int>> seen;
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    // regex_match must match the whole line, so any interleaved or cut record fails here.
    ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
    seen.emplace(std::stoi(match[1]), std::stoi(match[2]));
  }
  // The count of distinct (thread, record) pairs shows that no record is missing.
  EXPECT_EQ(seen.size(), size_t{kThreads} * kRecords);
}

// install_file_log makes both nested folders and uses the real clock, so the pattern below accepts
// any date and time.
TEST_F(FileLog, InstallCreatesTheFolderAndReceivesRecords) {
  const fs::path folder = folder_ / "app.ravlo.recorder" / "logs";
  ASSERT_TRUE(common::install_file_log(folder, "Ravlo").ok());
  common::log_warn("ravlo", "通知：hello");
  // After the sink is cleared the info record must not reach the file; the regex matches the whole
  // text, so one extra line would fail it.
  common::set_log_sink({});
  common::log_info("ravlo", "after the sink is gone");

  const std::string text = read_file(folder / "Ravlo.log");
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[WARN\]\[ravlo\] 通知：hello\n)")))
      << text;
}

TEST_F(FileLog, StartFailsWhenTheFileCannotBeMade) {
  // A folder where the log file should be.
  fs::create_directories(current());
  common::RotatingLogFile log(settings());
  EXPECT_FALSE(log.start().ok());

  make_file("not-a-folder", 1);
  // A regular file stands where a parent folder is needed, so the folder cannot be made and the
  // error text names that path.
  auto failed = common::install_file_log(folder_ / "not-a-folder" / "logs", "Ravlo");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("not-a-folder"), std::string::npos);
}

}  // namespace
