/*
 * Tests the Linux process snapshot against a made-up /proc tree in a temporary folder, and the
 * parsers for the stat, status, syscall and io files it reads. For each process the fixture writes
 * stat, status, cmdline, comm and an optional exe link. It then snapshots the tree for one uid and
 * maps each pid to the name found. Fixture tests run only as root, so the files are root's and the
 * snapshot reads the uid from status. Parser tests need no files.
 */
#include "platform/linux/proc_snapshot.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/path_text.h"

namespace fs = std::filesystem;

namespace {

using std::string_literals::operator""s;

constexpr uid_t kUser = 1000;
constexpr const char* kKernelThreadFlags = "2129984";  // PF_KTHREAD | PF_NOFREEZE | ...
constexpr const char* kUserFlags = "4194560";

// Builds a stat line of pid, comm in parentheses and state, followed by fixed fields. The parent
// is 1, and the flags sit in the ninth field, where stat keeps them.
std::string stat_line(const std::string& pid, const std::string& comm, char state, const std::string& flags) {
  return pid + " (" + comm + ") " + state + " 1 1 1 0 -1 " + flags + " 120 0 0 0 5 3 0 0 20 0 1 0 100\n";
}

// A made-up /proc with the files the snapshot reads. Its files belong to the
// user running the tests; as on a real /proc for a non-dumpable process,
// files owned by root make the snapshot read the status file for the uid.
class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    // With any other effective uid the files would belong to that user, and the ownership path
    // described above would not be exercised.
    if (::geteuid() != 0) GTEST_SKIP() << "the made-up /proc stands for other users only when its files are root's";
    // The pid in the folder name keeps parallel runs apart. remove_all clears anything left under
    // the same name before the folder is made afresh.
    root = fs::temp_directory_path() / ("ravlo-fake-proc-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    // The error_code overload keeps TearDown from throwing if the folder cannot be removed.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // The defaults make a process that is sleeping, not a kernel thread, and owned by kUser, so a
  // case only lists what differs.
  struct Process {
    std::string pid;
    std::string cmdline;
    std::string exe_link;
    std::string comm;
    char state = 'S';
    std::string flags = kUserFlags;
    uid_t uid = kUser;
  };

  void add(const Process& p) {
    const fs::path dir = root / p.pid;
    fs::create_directories(dir);
    std::ofstream(dir / "stat", std::ios::binary) << stat_line(p.pid, p.comm, p.state, p.flags);
    // Vm lines are left out for kernel threads and zombies, as in a real status file for such
    // processes.
    const bool kernel_thread = p.flags == kKernelThreadFlags;
    std::ofstream(dir / "status", std::ios::binary)
        << "Name:\t" << p.comm << "\nState:\t" << p.state << " (x)\nUid:\t" << p.uid << "\t" << p.uid << "\t"
        << p.uid << "\t" << p.uid << "\n"
        << (kernel_thread || p.state == 'Z' ? "" : "VmPeak:\t  2000 kB\nVmSize:\t  2000 kB\n") << "Threads:\t1\n";
    // Binary mode and the ""s literals keep the NUL bytes that separate arguments. An empty string
    // leaves cmdline empty, as for a process without argv.
    std::ofstream(dir / "cmdline", std::ios::binary) << p.cmdline;
    // With no link given there is no exe entry at all, and the name must then come from elsewhere.
    if (!p.exe_link.empty()) fs::create_symlink(p.exe_link, dir / "exe");
    std::ofstream(dir / "comm", std::ios::binary) << p.comm << "\n";
  }

  // When the snapshot fails, the failure is recorded and an empty map is returned, so the
  // comparison that follows fails as well.
  std::map<std::uint32_t, std::string> names(uid_t uid = kUser) {
    const auto snapshot = platform::snapshot_processes_at(common::path_to_utf8(root), uid);
    EXPECT_TRUE(snapshot.ok()) << snapshot.error();
    std::map<std::uint32_t, std::string> out;
    if (snapshot.ok()) {
      for (const auto& p : *snapshot) out[p.pid] = p.exe;
    }
    return out;
  }

  fs::path root;
};

// The name comes from argv[0], else the exe link, else comm. Pid 1 yields "init" from its argv[0],
// 700 takes the last part of a Windows path, 701 uses the link because comm is cut short, and 702
// falls back to comm. "self", the leading-zero "0123" and the file "uptime" are not pids.
TEST_F(FakeProc, NamesEachProcessFromArgv0ThenExeThenComm) {
  add({"1", "/sbin/init\0splash\0"s, "/usr/lib/systemd/systemd", "systemd"});
  add({"700", "C:\\Games\\Apex\\r5apex.exe\0"s, "/usr/bin/wine64-preloader", "r5apex.exe"});
  add({"701", "", "/opt/Long Game Name-Win64-Shipping.exe", "Long Game Name-"});
  add({"702", "", "", "emptied argv"});
  fs::create_directories(root / "self");  // not a process
  fs::create_directories(root / "0123");  // not a pid either
  std::ofstream(root / "uptime") << "1.0 1.0\n";

  EXPECT_EQ(names(), (std::map<std::uint32_t, std::string>{{1, "init"},
                                                           {700, "r5apex.exe"},
                                                           {701, "Long Game Name-Win64-Shipping.exe"},
                                                           {702, "emptied argv"}}));
}

// Names are bytes on Linux (GBK from an unpacked archive, or comm cut inside
// a character); one of them must not spoil the others, and each reads as text
// with U+FFFD where it is not UTF-8.
TEST_F(FakeProc, NamesThatAreNotUtf8ReadAsTextBesideTheOthers) {
  // A byte that is not valid UTF-8 becomes one U+FFFD, and the valid name of process 1201 beside
  // it is unaffected.
  add({"1200", "/home/u/archive/caf\xe9.exe\0"s, "", "caf\xe9.exe"});
  add({"1201", "C:\\Games\\Apex\\r5apex.exe\0"s, "", "r5apex.exe"});
  // This comm ends with the first two bytes of a cut three-byte character, and each of the two
  // bytes gives its own U+FFFD.
  add({"1202", "", "", "a\u5927\u578b\u6e38\u620f\xe5\x90"});

  EXPECT_EQ(names(), (std::map<std::uint32_t, std::string>{{1200, "caf\uFFFD.exe"},
                                                           {1201, "r5apex.exe"},
                                                           {1202, "a\u5927\u578b\u6e38\u620f\uFFFD\uFFFD"}}));
}

// Excluded here are kernel threads (by flags), states Z and X, and processes whose status uid is
// not the uid asked for. Only 902 remains for kUser.
TEST_F(FakeProc, LeavesOutKernelThreadsEndedProcessesAndOtherUsers) {
  add({"2", "", "", "kthreadd", 'S', kKernelThreadFlags});
  add({"30", "", "", "kworker/0:1", 'I', kKernelThreadFlags});
  // An exited game its parent has not reaped: comm still holds its name.
  add({"800", "", "", "r5apex.exe", 'Z'});
  add({"801", "", "", "r5apex.exe", 'X'});
  add({"900", "C:\\Games\\Apex\\r5apex.exe\0"s, "", "r5apex.exe", 'S', kUserFlags, 1001});
  add({"901", "/usr/bin/Xorg\0"s, "", "Xorg", 'S', kUserFlags, 0});
  add({"902", "C:\\Games\\Apex\\r5apex.exe\0"s, "", "r5apex.exe", 'R'});

  EXPECT_EQ(names(), (std::map<std::uint32_t, std::string>{{902, "r5apex.exe"}}));
  // Asking for uid 0 keeps only 901. This works only because its uid is read from status and not
  // from the owner of its files, which are all root's.
  EXPECT_EQ(names(0), (std::map<std::uint32_t, std::string>{{901, "Xorg"}})) << "root's own, read from status";
}

TEST_F(FakeProc, ErrorTexts) {
  // A tree with no pid folders gives the empty-snapshot error rather than an empty list.
  EXPECT_EQ(platform::snapshot_processes_at(common::path_to_utf8(root), kUser).error(), "进程快照为空");

  // A process that is gone between the listing and the reads leaves nothing.
  fs::create_directories(root / "42");
  // A pid folder without files is skipped instead of failing, so the snapshot is still empty.
  EXPECT_EQ(platform::snapshot_processes_at(common::path_to_utf8(root), kUser).error(), "进程快照为空");

  // A missing root yields the creation error text with strerror and the errno number appended.
  EXPECT_EQ(platform::snapshot_processes_at(common::path_to_utf8(root / "missing"), kUser).error(),
            "创建进程快照失败：No such file or directory (2)");
}

// The state is read after the last ")", so a comm containing ") Z (" does not mislead the parser.
// Too few fields, or flags that are not a number, give no value. Z, X and kernel-thread flags
// count as not running, and a stopped T process does not.
TEST(ProcStat, ReadsStateAndFlagsPastAnyComm) {
  struct Case {
    std::string text;
    std::optional<char> state;
    std::uint64_t flags;
    bool not_running;
  };
  const Case cases[] = {
      {stat_line("1", "systemd", 'S', kUserFlags), 'S', 4194560, false},
      {stat_line("2", "kthreadd", 'S', kKernelThreadFlags), 'S', 2129984, true},
      {stat_line("7", "a) Z (b", 'R', kUserFlags), 'R', 4194560, false},  // comm with ") Z ("
      {stat_line("8", "game.exe", 'Z', kUserFlags), 'Z', 4194560, true},
      {stat_line("9", "game.exe", 'X', kUserFlags), 'X', 4194560, true},
      {"42 (obs-ffmpeg-mux) T 4242 1 1 0 -1 4194560 0", 'T', 4194560, false},  // stopped; parent 4242
      {"9 (cut", std::nullopt, 0, false},
      {"9 (x) S 1 1", std::nullopt, 0, false},
      {"9 (x) S 1 1 1 0 -1 notanumber 1", std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    const auto parsed = platform::parse_proc_stat(c.text);
    ASSERT_EQ(parsed.has_value(), c.state.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->state, *c.state) << c.text;
    EXPECT_EQ(parsed->flags, c.flags) << c.text;
    EXPECT_EQ(platform::proc_stat_not_running(*parsed), c.not_running) << c.text;
    // Every line here has parent 1, except the stopped case, which names 4242.
    EXPECT_EQ(parsed->parent, c.text.starts_with("42 ") ? 4242 : 1) << c.text;
  }
}

// Dead counts as not running even though it has a VmSize line. The kernel thread has neither a Vm
// line nor a running state.
TEST(ProcStatus, EndedProcessesAndKernelThreadsAreNotRunning) {
  const std::string live = "Name:\tgame\nState:\tS (sleeping)\nUid:\t0\t0\t0\t0\nVmSize:\t 100 kB\n";
  const std::string zombie = "Name:\tgame\nState:\tZ (zombie)\nUid:\t0\t0\t0\t0\n";
  const std::string dead = "Name:\tgame\nState:\tX (dead)\nUid:\t0\t0\t0\t0\nVmSize:\t 100 kB\n";
  const std::string kernel = "Name:\tkworker/0:1\nState:\tI (idle)\nUid:\t0\t0\t0\t0\nThreads:\t1\n";
  EXPECT_FALSE(platform::status_not_running(live));
  EXPECT_TRUE(platform::status_not_running(zombie));
  EXPECT_TRUE(platform::status_not_running(dead));
  EXPECT_TRUE(platform::status_not_running(kernel));
}

// Only the first number after "Uid:" is taken, here 1000 rather than the later zeros. A missing
// Uid line or one with no number gives no value.
TEST(ProcStatus, RealUidIsTheFirstOfTheUidLine) {
  EXPECT_EQ(platform::real_uid_from_status("Name:\tsu\nUmask:\t0022\nUid:\t1000\t0\t0\t0\nGid:\t0\t0\t0\t0\n"),
            std::optional<uid_t>(1000));
  EXPECT_EQ(platform::real_uid_from_status("Name:\tx\nGid:\t5\t5\t5\t5\n"), std::nullopt);
  EXPECT_EQ(platform::real_uid_from_status("Name:\tx\nUid:\t\n"), std::nullopt);
}

// The first token is the call number and the next hex token is its first argument, so "18 0x1a"
// yields 18 and 26. Text that is not a number, a bad argument or empty text gives no value.
TEST(ProcSyscall, TheCallAThreadIsInsideAndItsFirstArgument) {
  const struct {
    const char* text;
    std::optional<long> number;
    std::uint64_t first_argument;
  } cases[] = {
      {"1 0x1 0x7fc6b202b000 0x64000 0x7fc6b21054f0 0xffffffff 0x0 0x7ffcf00e4b78 0x7fc6b21e4350\n", 1, 1},
      {"18 0x1a 0x7f00 0x10 0x0 0x0 0x0 0x7ffc 0x7f01", 18, 26},
      {"-1 0x7ffcf00e4b78 0x7fc6b21e4350\n", -1, 0x7ffcf00e4b78},  // blocked outside any call
      {"running\n", std::nullopt, 0},
      {"1 x", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto now = platform::parse_proc_syscall(c.text);
    ASSERT_EQ(now.has_value(), c.number.has_value()) << c.text;
    if (!now) continue;
    EXPECT_EQ(now->number, *c.number) << c.text;
    EXPECT_EQ(now->first_argument, c.first_argument) << c.text;
  }
}

// Only a line that begins with "wchar:" counts, so "not_wchar: 5" is skipped and 9 is read. A
// write_bytes line alone, or an empty wchar value, gives no value.
TEST(ProcIo, WrittenBytesAreTheWcharLine) {
  const struct {
    const char* io;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"rchar: 4096\nwchar: 323929600\nsyscr: 6\nsyscw: 7\nread_bytes: 0\nwrite_bytes: 323932160\n"
       "cancelled_write_bytes: 0\n",
       323929600},
      {"wchar: 12\n", 12},
      {"rchar: 1\nnot_wchar: 5\nwchar: 9", 9},  // the key starts a line
      {"rchar: 1\nwrite_bytes: 4096\n", std::nullopt},
      {"rchar: 1\nwchar: \n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::written_bytes_from_io(c.io), c.bytes) << c.io;
  }
}

}  // namespace
