// Ending a stuck muxer helper with real processes: copies of bash named as
// the helper (or not), holding a descriptor on a work folder as the helper
// inherits the folder's lock, and its rec.mp4 open as the helper writes it.
// Only the helper on that folder is ever signalled.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.h"
#include "platform/linux/lock_call.h"
#include "platform/platform.h"
#include "support/proc_entries.h"
#include "support/slow_share.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::state_of;
using test_support::wait_until;

// What a stand-in does with the folder (argument 1). Nothing but builtins
// run in its loop: no child of it ever holds the folder too. Its own
// descriptors are high, clear of the lock it may inherit.
constexpr const char* kStandIn = R"(
case $1 in
  hold) exec 7<"$2" ;;
  write|grow|tick) exec 7<"$2" 8>>"$2/rec.mp4" ;;
  write-inherited) exec 8>>"$2/rec.mp4" ;;
esac
exec 9<>"$3"
while :; do
  if [ "$1" = grow ]; then printf x >&8; read -t 0.1 -u 9;
  elif [ "$1" = tick ]; then
    read -u 9 where
    case $where in
      file) printf x >&8 ;;
      fill) printf '%0200000d' 0 >&8 ;;
      *) printf x >/dev/null ;;
    esac
  else read -t 1 -u 9; fi
done
)";

enum class Mode {
  Hold,            // the folder open, as the lock it inherited
  Write,           // the folder and its rec.mp4 open, not writing
  Grow,            // the same, rec.mp4 growing every 100 ms
  Tick,            // the same, writing for each line on `ticks`: a byte to rec.mp4 for "file", 200000 for
                   // "fill", else a byte elsewhere
  WriteInherited,  // rec.mp4 open; the folder only through a lock inherited from us
  HoldInherited,   // nothing of its own: the folder only through that lock
};

const char* mode_name(Mode mode) {
  switch (mode) {
    case Mode::Hold: return "hold";
    case Mode::Write: return "write";
    case Mode::Grow: return "grow";
    case Mode::Tick: return "tick";
    case Mode::WriteInherited: return "write-inherited";
    case Mode::HoldInherited: return "hold-inherited";
  }
  return "";
}

bool alive(pid_t pid) {
  const std::string state = state_of(pid);
  return !state.empty() && state != "Z";
}

bool has_open(pid_t pid, const fs::path& file) {
  std::error_code ec;
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code link_error;
    if (fs::read_symlink(it->path(), link_error) == file) return true;
  }
  return false;
}

bool runs(pid_t pid, const fs::path& exe) {
  std::error_code ec;
  return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec) == exe;
}

int failing_errno = 0;
int failing_lock(int, int) {
  errno = failing_errno;
  return -1;
}

class MuxerHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.path();
    fs::create_directories(root / "bin");
    fs::copy_file("/bin/bash", helper_exe);
    fs::copy_file("/bin/bash", other_exe);
    for (const char* name : {"1", "2"}) fs::create_directories(root / name);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(ticks.c_str(), 0600), 0);
  }
  void TearDown() override {
    for (pid_t pid : started) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    for (pid_t pid : orphans) {
      if (alive(pid)) ::kill(pid, SIGKILL);
    }
  }

  void exec_stand_in(const fs::path& exe, Mode mode, const fs::path& folder) const {
    // A ticked stand-in has a fifo of its own: the others read theirs.
    const fs::path& lines = mode == Mode::Tick ? ticks : fifo;
    ::execl(exe.c_str(), exe.c_str(), "-c", kStandIn, "stand-in", mode_name(mode), folder.c_str(), lines.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }

  bool ready(pid_t pid, const fs::path& exe, Mode mode, const fs::path& folder) const {
    if (!runs(pid, exe)) return false;
    if (mode != Mode::WriteInherited && !has_open(pid, folder)) return false;
    return mode == Mode::Hold || has_open(pid, folder / "rec.mp4");
  }

  // A child of ours running `exe` as a stand-in for `folder`.
  pid_t start(const fs::path& exe, Mode mode, const fs::path& folder) {
    const pid_t pid = ::fork();
    if (pid == 0) exec_stand_in(exe, mode, folder);
    started.push_back(pid);
    EXPECT_TRUE(wait_until(20s, [&] { return ready(pid, exe, mode, folder); }));
    return pid;
  }

  // The same with `input` as its standard input and `also` (when not -1)
  // open as descriptor 6, closing whatever else it was given.
  pid_t start_fed(const fs::path& exe, const fs::path& folder, int input, int also = -1, Mode mode = Mode::Hold) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(input, 0);
      // Through a copy: `also` may be descriptor 6 itself, still close-on-exec.
      if (also >= 0) ::dup2(::dup(also), 6);
      exec_stand_in(exe, mode, folder);
    }
    started.push_back(pid);
    EXPECT_TRUE(wait_until(20s, [&] { return ready(pid, exe, mode, folder); }));
    return pid;
  }

  void tick(const char* where) const {
    std::ofstream(ticks) << where << "\n";
  }

  // The same, orphaned: its parent ends right after starting it.
  pid_t start_orphan(const fs::path& exe, Mode mode, const fs::path& folder) {
    int pipe_fds[2] = {-1, -1};
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const pid_t parent = ::fork();
    if (parent == 0) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        exec_stand_in(exe, mode, folder);
      }
      (void)!::write(pipe_fds[1], &child, sizeof child);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    pid_t orphan = -1;
    EXPECT_EQ(::read(pipe_fds[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
    ::close(pipe_fds[0]);
    ::waitpid(parent, nullptr, 0);
    orphans.push_back(orphan);
    EXPECT_TRUE(wait_until(20s, [&] { return ready(orphan, exe, mode, folder); }));
    return orphan;
  }

  void kill_started(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::erase(started, pid);
  }

  int end_signal(pid_t child) {
    int status = 0;
    const bool reaped = ::waitpid(child, &status, 0) == child;
    std::erase(started, child);
    if (!reaped || !WIFSIGNALED(status)) return 0;
    return WTERMSIG(status);
  }

  test_support::TempFolder temp{"ravlo-muxer-helper"};
  fs::path root;
  fs::path helper_exe = temp.path() / "bin" / std::string(platform::kMuxerHelperName);
  fs::path other_exe = temp.path() / "bin" / "not-the-muxer";
  fs::path fifo = temp.path() / "tick";
  fs::path ticks = temp.path() / "ticks";
  std::vector<pid_t> started;
  std::vector<pid_t> orphans;
};

TEST_F(MuxerHelperTest, OnlyOurOwnHelperOnTheFolderIsEnded) {
  const fs::path folder = root / "1";
  auto lock = platform::FolderLock::acquire(folder);
  ASSERT_TRUE(lock.ok()) << lock.error();
  const pid_t helper = start(helper_exe, Mode::Hold, folder);
  const pid_t bystander = start(other_exe, Mode::Hold, folder);
  const pid_t elsewhere = start(helper_exe, Mode::Hold, root / "2");
  const pid_t not_ours = start_orphan(helper_exe, Mode::Hold, folder);

  auto ended = platform::end_own_muxer_helper(lock.value(), 5s);
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(ended.value(), 1);
  EXPECT_EQ(end_signal(helper), SIGTERM);
  EXPECT_TRUE(alive(bystander)) << "another program on the folder was signalled";
  EXPECT_TRUE(alive(elsewhere)) << "a helper of another folder was signalled";
  EXPECT_TRUE(alive(not_ours)) << "a helper that is not our descendant was signalled";

  // A stopped helper keeps SIGTERM pending: SIGKILL ends it.
  const pid_t stopped = start(helper_exe, Mode::Hold, folder);
  ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
  ASSERT_TRUE(wait_until(20s, [&] { return state_of(stopped) == "T"; }));
  ended = platform::end_own_muxer_helper(lock.value(), 200ms);
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(ended.value(), 1);
  EXPECT_EQ(end_signal(stopped), SIGKILL);

  // None left: nothing to end.
  ended = platform::end_own_muxer_helper(lock.value(), 200ms);
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(ended.value(), 0);
}

// A stop tells a helper that only has to exit (libobs closed its input), or
// that is stopped, from one still fed; names who else holds its input; and
// sees it still write, by its own count and by its file.
TEST_F(MuxerHelperTest, AStopSeesWhetherItsHelperIsStillFed) {
  using State = platform::MuxerHelperLook::State;
  const fs::path folder = root / "1";
  auto lock = platform::FolderLock::acquire(folder);
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_EQ(platform::look_at_own_muxer_helper(lock.value(), true).state, State::Gone);

  int input[2] = {-1, -1};
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const pid_t helper = start_fed(helper_exe, folder, input[0], -1, Mode::Tick);
  // Another program started meanwhile that kept the writing end.
  const pid_t holder = start_fed(other_exe, root / "2", input[0], input[1]);
  ::close(input[0]);
  auto look = platform::look_at_own_muxer_helper(lock.value(), true);
  EXPECT_EQ(look.state, State::Fed);

  ::close(input[1]);
  look = platform::look_at_own_muxer_helper(lock.value(), true);
  EXPECT_EQ(look.state, State::LetGo);
  EXPECT_EQ(look.other_writers, std::vector<std::string>{std::to_string(holder) + " not-the-muxer"});
  EXPECT_TRUE(platform::look_at_own_muxer_helper(lock.value(), false).other_writers.empty());

  kill_started(holder);
  look = platform::look_at_own_muxer_helper(lock.value(), true);
  EXPECT_EQ(look.state, State::LetGo);
  EXPECT_TRUE(look.other_writers.empty());

  // Its input closed, it writes on what it holds: to its file, then elsewhere.
  auto progress = [&] { return platform::look_at_own_muxer_helper(lock.value(), false).progress; };
  const auto at_first = progress();
  EXPECT_EQ(at_first.file_bytes, 0u);
  tick("file");
  EXPECT_TRUE(wait_until(20s, [&] {
    const auto now = progress();
    return now.file_bytes == 1 && now.written_bytes > at_first.written_bytes;
  })) << "its write to its file was not seen";
  const auto after_file = progress();
  tick("elsewhere");
  EXPECT_TRUE(wait_until(20s, [&] {
    const auto now = progress();
    return now.file_bytes == 1 && now.written_bytes > after_file.written_bytes;
  })) << "its own count of bytes written was not seen";

  ASSERT_EQ(::kill(helper, SIGSTOP), 0);
  ASSERT_TRUE(wait_until(20s, [&] { return state_of(helper) == "T"; }));
  EXPECT_EQ(platform::look_at_own_muxer_helper(lock.value(), false).state, State::Stopped);

  kill_started(helper);
  EXPECT_EQ(platform::look_at_own_muxer_helper(lock.value(), false).state, State::Gone);
}

// The helper holds the folder only through the lock it inherited. It is
// found through the lock's own descriptor, also where the system could not
// lock the folder and after the folder was renamed.
TEST_F(MuxerHelperTest, TheLockFindsItsHelperWhereverTheFolderWent) {
  const struct {
    const char* name;
    int lock_error;  // 0: the lock is taken
    bool writes;     // the helper has rec.mp4 open
  } cases[] = {
      {"locked, writing", 0, true},
      {"no lock service, writing", ENOLCK, true},
      {"no lock service, not writing yet", ENOLCK, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root / ("lock-" + std::to_string(++round));
    fs::create_directory(folder);
    std::ofstream(folder / "rec.mp4") << "";
    failing_errno = c.lock_error;
    const auto previous = platform::set_lock_call(c.lock_error != 0 ? &failing_lock : nullptr);
    auto lock = platform::FolderLock::acquire(folder);
    platform::set_lock_call(previous);
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_EQ(lock.value().held(), c.lock_error == 0);

    // Inherited as libobs's helper inherits it.
    lock.value().let_next_child_inherit();
    const pid_t helper = ::fork();
    if (helper == 0) exec_stand_in(helper_exe, c.writes ? Mode::WriteInherited : Mode::HoldInherited, folder);
    started.push_back(helper);
    platform::close_on_exec_all_descriptors();
    ASSERT_TRUE(wait_until(20s, [&] {
      return runs(helper, helper_exe) && has_open(helper, folder) && (!c.writes || has_open(helper, folder / "rec.mp4"));
    })) << "the helper did not inherit the folder";

    const fs::path moved = root / ("moved-" + std::to_string(round));
    fs::rename(folder, moved);
    const platform::FolderPlace place = lock.value().place();
    ASSERT_EQ(place.kind, platform::FolderPlace::Kind::At);
    EXPECT_EQ(place.path, fs::canonical(moved));

    auto ended = platform::end_own_muxer_helper(lock.value(), 5s);
    ASSERT_TRUE(ended.ok()) << ended.error();
    EXPECT_EQ(ended.value(), 1);
    EXPECT_EQ(end_signal(helper), SIGTERM);
  }
}

// A call that writes the helper's file can take seconds on a slow share,
// and neither count moves until it returns: the look sees the call itself.
TEST_F(MuxerHelperTest, AHelperInsideAWriteToItsFileIsSeenWriting) {
  constexpr std::size_t kFillBytes = 200000;  // more than a pipe holds
  const fs::path folder = root / "1";
  // Its rec.mp4 a pipe: a call's data goes only as fast as the test reads it.
  ASSERT_EQ(::mkfifo((folder / "rec.mp4").c_str(), 0600), 0);
  const int reader = ::open((folder / "rec.mp4").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto lock = platform::FolderLock::acquire(folder);
  ASSERT_TRUE(lock.ok()) << lock.error();
  int input[2] = {-1, -1};
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  start_fed(helper_exe, folder, input[0], -1, Mode::Tick);
  ::close(input[0]);
  ::close(input[1]);
  auto look = [&] { return platform::look_at_own_muxer_helper(lock.value(), false); };
  EXPECT_EQ(look().state, platform::MuxerHelperLook::State::LetGo);
  EXPECT_FALSE(look().writing_file) << "waiting for its next line is no write";

  tick("fill");
  EXPECT_TRUE(wait_until(20s, [&] { return look().writing_file; })) << "the write under way was not seen";
  const auto during = look().progress;
  std::size_t read_bytes = 0;
  char buffer[65536];
  EXPECT_TRUE(wait_until(20s, [&] {
    for (ssize_t got = 0; (got = ::read(reader, buffer, sizeof buffer)) > 0;) read_bytes += static_cast<std::size_t>(got);
    return read_bytes == kFillBytes && !look().writing_file;
  })) << read_bytes << " bytes read";
  EXPECT_GT(look().progress.written_bytes, during.written_bytes);
  ::close(reader);
}

// A FUSE mount whose daemon never answers, as after the daemon hung: every
// request on it waits until the connection is aborted.
class HungMount {
 public:
  explicit HungMount(const fs::path& point) : point_(point) {
    fs::create_directory(point_);
    device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device_ < 0) return;
    const std::string options =
        "fd=" + std::to_string(device_) + ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
        ",group_id=" + std::to_string(::getgid());
    mounted_ = ::mount("ravlo-hung", point_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~HungMount() {
    abort();
    if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
  }
  HungMount(const HungMount&) = delete;
  HungMount& operator=(const HungMount&) = delete;

  bool mounted() const { return mounted_; }
  // Closing the device aborts the connection: waiting requests fail.
  void abort() {
    if (device_ >= 0) ::close(device_);
    device_ = -1;
  }

 private:
  fs::path point_;
  int device_ = -1;
  bool mounted_ = false;
};

// Another process of ours holds a descriptor on a hung mount: the search
// for the helper reads it without waiting on the mount.
TEST_F(MuxerHelperTest, ADescriptorOnAHungMountDoesNotHoldUpTheSearch) {
  HungMount hung(root / "hung");
  if (!hung.mounted()) GTEST_SKIP() << "cannot mount FUSE here: " << std::strerror(errno);
  const pid_t stuck = ::fork();
  if (stuck == 0) {
    // O_PATH asks nothing of the daemon.
    if (::open((root / "hung").c_str(), O_PATH) < 0) ::_exit(126);
    exec_stand_in(other_exe, Mode::Hold, root / "2");
  }
  started.push_back(stuck);
  ASSERT_TRUE(wait_until(20s, [&] { return ready(stuck, other_exe, Mode::Hold, root / "2"); }));
  auto lock = platform::FolderLock::acquire(root / "1");
  ASSERT_TRUE(lock.ok()) << lock.error();
  const pid_t helper = start(helper_exe, Mode::Hold, root / "1");

  std::atomic<bool> done{false};
  common::Result<int> ended = 0;
  std::thread search([&] {
    ended = platform::end_own_muxer_helper(lock.value(), 5s);
    done = true;
  });
  const bool returned = wait_until(60s, [&] { return done.load(); });
  hung.abort();  // frees a search stuck on the mount
  search.join();
  ASSERT_TRUE(returned) << "the search waited on the hung mount";
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_EQ(ended.value(), 1);
  EXPECT_EQ(end_signal(helper), SIGTERM);
}

// The work folder is on a share whose server stopped answering, beyond the
// second the kernel keeps its attributes: a stop's look at its helper and
// the helper's end ask nothing of the share and return. (The helper cannot
// finish exiting while its rec.mp4 there waits to be flushed: its end may
// say so, and it dies once the share answers again.)
TEST_F(MuxerHelperTest, AShareThatStopsAnsweringHoldsUpNeitherTheLookNorTheEnd) {
  test_support::SlowShare share(RAVLO_SLOW_FOLDER_SCRIPT, root / "share", root / "backing", 1000000);
  if (!share.mounted()) GTEST_SKIP() << "cannot mount a FUSE file system here (root, /dev/fuse, python3-fusepy)";
  const fs::path folder = root / "share" / "1";
  fs::create_directory(folder);
  auto lock = platform::FolderLock::acquire(folder);
  ASSERT_TRUE(lock.ok()) << lock.error();
  int input[2] = {-1, -1};
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const pid_t helper = start_fed(helper_exe, folder, input[0], -1, Mode::Write);
  // Its input closed: the look reads its progress and its file too.
  ::close(input[0]);
  ::close(input[1]);
  ASSERT_TRUE(share.stop_answering());
  // No fake clock reaches the kernel's attribute cache (one second here).
  std::this_thread::sleep_for(2s);

  std::atomic<bool> looked{false};
  std::atomic<bool> done{false};
  platform::MuxerHelperLook look;
  common::Result<int> ended = 0;
  std::thread stop([&] {
    look = platform::look_at_own_muxer_helper(lock.value(), false);
    looked = true;
    ended = platform::end_own_muxer_helper(lock.value(), 1s);
    done = true;
  });
  const bool look_returned = wait_until(30s, [&] { return looked.load(); });
  // The end itself waits 1 s for SIGTERM and up to 5 s after SIGKILL.
  const bool end_returned = look_returned && wait_until(40s, [&] { return done.load(); });
  share.go_on();  // frees a call stuck on the share
  stop.join();
  ASSERT_TRUE(look_returned) << "the look waited on the share";
  EXPECT_EQ(look.state, platform::MuxerHelperLook::State::LetGo);
  ASSERT_TRUE(end_returned) << "the end waited on the share";
  if (ended.ok()) {
    EXPECT_EQ(ended.value(), 1);
  } else {
    EXPECT_NE(ended.error().find("未能结束"), std::string::npos) << ended.error();
  }
  EXPECT_EQ(end_signal(helper), SIGTERM);
}

TEST_F(MuxerHelperTest, AnOrphanedHelperIsEndedOnlyWhenItAloneHoldsTheFolderAndIsStuck) {
  const platform::OrphanWatch watch{300ms, 20s, 1s};
  const fs::path folder = root / "1";
  std::ofstream(folder / "rec.mp4") << "fragment";

  // Ours and alive above it: not an orphan.
  const pid_t child = start(helper_exe, Mode::Write, folder);
  auto freed = platform::free_orphaned_work_folder(folder, watch);
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_FALSE(freed.value());
  EXPECT_TRUE(alive(child));
  kill_started(child);

  // Named as the helper and holding the folder, but without its rec.mp4
  // open: not taken for our helper.
  const pid_t namesake = start_orphan(helper_exe, Mode::Hold, folder);
  freed = platform::free_orphaned_work_folder(folder, watch);
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_FALSE(freed.value());
  EXPECT_TRUE(alive(namesake));
  ::kill(namesake, SIGKILL);
  ASSERT_TRUE(wait_until(20s, [&] { return !alive(namesake); }));

  // Another program holds the folder too.
  const pid_t orphan = start_orphan(helper_exe, Mode::Write, folder);
  const pid_t bystander = start(other_exe, Mode::Hold, folder);
  freed = platform::free_orphaned_work_folder(folder, watch);
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_FALSE(freed.value());
  EXPECT_TRUE(alive(orphan));
  EXPECT_TRUE(alive(bystander));
  kill_started(bystander);

  // Alone, running, its file no longer growing: ended.
  freed = platform::free_orphaned_work_folder(folder, watch);
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_TRUE(freed.value());
  EXPECT_TRUE(wait_until(20s, [&] { return !alive(orphan); }));

  // Alone and stopped: ended at once.
  const pid_t stopped = start_orphan(helper_exe, Mode::Write, folder);
  ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
  ASSERT_TRUE(wait_until(20s, [&] { return state_of(stopped) == "T"; }));
  freed = platform::free_orphaned_work_folder(folder, watch);
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_TRUE(freed.value());
  EXPECT_TRUE(wait_until(20s, [&] { return !alive(stopped); }));
}

// After a crash an orphaned helper may still be finishing its file: one that
// still writes is left alone, one that stopped writing is ended.
TEST_F(MuxerHelperTest, AnOrphanStillWritingIsLeftAlone) {
  // Quiet far longer than the writer's 100 ms between writes.
  const platform::OrphanWatch watch{3s, 8s, 2s};
  const fs::path writing = root / "1";
  const fs::path quiet = root / "2";
  const pid_t writer = start_orphan(helper_exe, Mode::Grow, writing);
  const pid_t stuck = start_orphan(helper_exe, Mode::Write, quiet);

  std::error_code ec;
  const auto size_before = fs::file_size(writing / "rec.mp4", ec);
  auto freed = platform::free_orphaned_work_folder(writing, watch);
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_FALSE(freed.value());
  EXPECT_TRUE(alive(writer)) << "a helper still writing its file was ended";
  EXPECT_GT(fs::file_size(writing / "rec.mp4", ec), size_before);

  freed = platform::free_orphaned_work_folder(quiet, watch);
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_TRUE(freed.value());
  EXPECT_TRUE(wait_until(20s, [&] { return !alive(stuck); }));
}

}  // namespace
