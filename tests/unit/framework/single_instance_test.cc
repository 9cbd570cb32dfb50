// The instance locks: the one in the runtime folder and the one beside the
// settings, which keeps a start with another runtime folder from running
// beside the first.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/path_text.h"
#include "framework/core/launch.h"
#include "framework/single_instance.h"

namespace framework {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Role = SingleInstance::Role;

// Longer than any test may take: a claim that waited for it would hang.
constexpr auto kRuntimeWait = std::chrono::hours(1);

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened reads as an empty string.
  text << in.rdbuf();
  return text.str();
}

// True when nobody holds the lock on `path`.
bool lock_is_free(const fs::path& path) {
  // A missing file counts as held. Since flock locks belong to each open file, this fresh open
  // conflicts even with locks held by this same process.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// A socket file that nobody listens on any more.
void leave_dead_socket(const fs::path& path) {
  // bind creates the socket file. Closing without listen leaves a file whose connections are
  // refused.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and strncpy copies at most one byte less than the field, so the path
  // stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A short /tmp path keeps "runtime1/app.sock" and the like within sun_path. Only the
    // long-folder cases go past it, on purpose.
    char pattern[] = "/tmp/ravlo-instance-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* name : {"runtime1", "runtime2", "settings"}) fs::create_directory(root_ / name);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path runtime(int n) const { return root_ / ("runtime" + std::to_string(n)); }
  fs::path settings() const { return root_ / "settings"; }
  fs::path lock_file() const { return SingleInstance::settings_lock_path(settings()); }

  // Claims as the program does, with hand-overs gathered for the test.
  std::unique_ptr<SingleInstance> claim(const fs::path& runtime_folder, const HandOver& mine = {{"ravlo"}, "/"},
                                        const std::string& name = "app") {
    // Each hand-over is appended under mutex_ and wakes wait_for_hand_overs, which may be waiting
    // on the test thread.
    auto claimed = SingleInstance::claim(runtime_folder, settings(), name, mine,
                                         [this](HandOver hand_over) {
                                           std::lock_guard lock(mutex_);
                                           received_.push_back(std::move(hand_over));
                                           arrived_.notify_all();
                                         },
                                         kRuntimeWait);
    EXPECT_TRUE(claimed.ok()) << claimed.error();
    return claimed.ok() ? std::move(claimed.value()) : nullptr;
  }

  // A claim that must end by itself; none when it did not within a minute.
  std::unique_ptr<SingleInstance> claim_bounded(const fs::path& runtime_folder, const HandOver& mine = {{"ravlo"}, "/"},
                                                const std::string& name = "app") {
    // The promise is shared so the detached thread can set it after a timed-out call has returned.
    auto done = std::make_shared<std::promise<std::unique_ptr<SingleInstance>>>();
    auto result = done->get_future();
    // Folder, hand-over and name are captured by value because the references may dangle once this
    // call returns.
    std::thread([this, done, runtime_folder, mine, name] { done->set_value(claim(runtime_folder, mine, name)); })
        .detach();
    if (result.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the claim waited for the running instance's deadline";
      return nullptr;
    }
    return result.get();
  }

  std::vector<HandOver> wait_for_hand_overs(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Waits up to 30 s, then gives a copy of everything received so far, which may hold fewer than
    // `count`.
    arrived_.wait_for(lock, 30s, [&] { return received_.size() >= count; });
    return received_;
  }

  // Holds the lock beside the settings as a running program would, naming `socket`.
  int hold_settings_lock(const std::string& content) {
    // O_CREAT without O_TRUNC: older bytes past `content` stay. So the cases remove the file
    // between runs.
    const int fd = ::open(lock_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // The caller closes the descriptor, and that gives the lock back.
    return fd;
  }

  fs::path root_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<HandOver> received_;
};

// The first start writes its socket path into the record beside the settings. A start with another
// runtime folder finds the settings lock held and hands over through that path. It leaves its own
// folder with an unlocked app.lock and no socket.
TEST_F(SingleInstanceTest, StartWithAnotherRuntimeFolderHandsOverThroughTheSocketNamedBesideTheSettings) {
  auto first = claim(runtime(1));
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->role(), Role::First);
  EXPECT_EQ(first->problem(), "");
  EXPECT_EQ(read_file(lock_file()), common::path_to_utf8(runtime(1) / "app.sock") + "\n");

  const HandOver mine{{"ravlo", "--autostart"}, "/home/u/games"};
  auto second = claim_bounded(runtime(2), mine);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->role(), Role::HandedOver);
  const auto received = wait_for_hand_overs(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, mine.args);
  EXPECT_EQ(received[0].cwd, mine.cwd);
  // The later start keeps nothing of its own runtime folder.
  EXPECT_TRUE(lock_is_free(runtime(2) / "app.lock"));
  // lock_is_free reads a missing file as held, so the line above also expects app.lock to exist in
  // runtime2.
  EXPECT_FALSE(fs::exists(runtime(2) / "app.sock"));

  // A later start with the same runtime folder still hands over there.
  auto third = claim_bounded(runtime(1));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->role(), Role::HandedOver);
  EXPECT_EQ(wait_for_hand_overs(2).size(), 2u);
}

TEST_F(SingleInstanceTest, LockFileOfAProgramThatDiedIsTakenOver) {
  // A child that claims with runtime2 and a 1 s wait, then _exits. The kernel drops its flock
  // locks, but its record and files stay.
  const pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) {
    auto claimed = SingleInstance::claim(runtime(2), settings(), "app", {{"ravlo"}, "/"}, {}, 1s);
    ::_exit(claimed.ok() && claimed.value()->role() == Role::First ? 0 : 1);  // dies holding both locks
  }
  int status = 0;
  ASSERT_EQ(::waitpid(dead, &status, 0), dead);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program that died never held the lock";
  ASSERT_EQ(read_file(lock_file()), common::path_to_utf8(runtime(2) / "app.sock") + "\n");

  // The record still names the dead child's socket, but its lock is free, so this start becomes
  // First and rewrites the record with runtime1's socket.
  auto first = claim_bounded(runtime(1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->role(), Role::First);
  EXPECT_EQ(read_file(lock_file()), common::path_to_utf8(runtime(1) / "app.sock") + "\n");
  // A start with the dead child's folder must hand over through the rewritten record to the live
  // first instance.
  auto second = claim_bounded(runtime(2));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->role(), Role::HandedOver);
}

// While the settings lock is held by a descriptor that is no instance, each record (empty, a
// missing path, a dead socket, garbage) must end the later start as HandOverFailed. The start
// returns within 60 s rather than after the one-hour wait, gives back its runtime lock and leaves
// the record as written.
TEST_F(SingleInstanceTest, HandOverThatCannotBeMadeEndsTheStartAtOnce) {
  const fs::path gone = root_ / "gone";
  fs::create_directory(gone);
  leave_dead_socket(gone / "dead.sock");
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"no socket named yet", ""},
      {"a socket that no longer exists", common::path_to_utf8(gone / "missing.sock") + "\n"},
      {"a socket nobody listens on", common::path_to_utf8(gone / "dead.sock") + "\n"},
      {"not a path", "garbage\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int holder = hold_settings_lock(c.content);
    auto later = claim_bounded(runtime(2));
    ::close(holder);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->role(), Role::HandOverFailed);
    EXPECT_TRUE(lock_is_free(runtime(2) / "app.lock"));
    EXPECT_EQ(read_file(lock_file()), c.content) << "the holder's file is left alone";
    // Removed so the next case's shorter content is not followed by this one's leftover bytes.
    fs::remove(lock_file());
  }
}

// Things planted in the runtime folder must never be followed, removed or replaced. The only
// exception is a dead socket file of our own, which may be replaced so that a later start can hand
// over. In every case the first still runs as First and holds the lock beside the settings.
TEST_F(SingleInstanceTest, NothingAtTheLockOrSocketNameIsFollowedOrRemovedUnlessItIsOurOwnSocket) {
  const fs::path victim = root_ / "victim";
  const struct {
    const char* name;
    std::function<void(const fs::path& folder)> plant;
    // For the link at the lock's name, the expected text carries ELOOP's message. For the socket's
    // name it carries EADDRINUSE's message, because the entry there was left in place.
    std::string problem;  // what the first instance says of its runtime lock
    bool listens;         // a later start hands over through the runtime folder
  } cases[] = {
      {"a link at the lock's name", [&](const fs::path& folder) { fs::create_symlink(victim / "made", folder / "app.lock"); },
       "单实例锁文件打不开：Too many levels of symbolic links", false},
      {"a link at the socket's name",
       [&](const fs::path& folder) { fs::create_symlink(victim / "kept", folder / "app.sock"); },
       "单实例套接字监听失败：Address already in use", false},
      {"another user's socket at the socket's name",
       [&](const fs::path& folder) {
         leave_dead_socket(folder / "app.sock");
         // lchown changes the socket file itself, not a link target, so that it is owned by the
         // other user.
         ASSERT_EQ(::lchown((folder / "app.sock").c_str(), 65534, 65534), 0);
       },
       "单实例套接字监听失败：Address already in use", false},
      {"our own socket left by a program that died",
       [&](const fs::path& folder) { leave_dead_socket(folder / "app.sock"); }, "", true},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's socket";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Each case starts from an empty runtime1, a fresh victim folder and no record.
    fs::remove_all(runtime(1), ignored);
    fs::remove_all(victim, ignored);
    fs::remove(lock_file(), ignored);
    fs::create_directory(runtime(1));
    fs::create_directory(victim);
    std::ofstream(victim / "kept") << "kept";
    c.plant(runtime(1));
    struct stat planted {};
    // lstat does not follow a link, so this records the planted entry itself, whose inode and
    // owner are compared after the claim.
    const bool at_socket_name = ::lstat((runtime(1) / "app.sock").c_str(), &planted) == 0;

    auto first = claim_bounded(runtime(1));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->role(), Role::First);
    EXPECT_TRUE(first->holds_settings_lock());
    EXPECT_EQ(first->problem(), c.problem);
    // victim/made is only the target of the planted link, so it exists only if the lock was opened
    // through the link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim / "made"))) << "a file was made through a link";
    EXPECT_EQ(read_file(victim / "kept"), "kept");
    if (c.listens) {
      // Only when the dead socket was replaced by a listening one can a start with the same folder
      // hand over.
      auto second = claim_bounded(runtime(1));
      ASSERT_NE(second, nullptr);
      EXPECT_EQ(second->role(), Role::HandedOver);
    } else if (at_socket_name) {
      struct stat now {};
      ASSERT_EQ(::lstat((runtime(1) / "app.sock").c_str(), &now), 0) << "what was planted at the socket's name was removed";
      // The same inode and owner show the planted entry is the very one put there: it was neither
      // removed nor made anew.
      EXPECT_EQ(now.st_ino, planted.st_ino) << "what was planted at the socket's name was replaced";
      EXPECT_EQ(now.st_uid, planted.st_uid);
    }
  }
}

// The lock calls in claim order (runtime lock, then the one beside the
// settings); a call whose bit is set in `failing` fails with `failure`.
struct ScriptedLocks {
  // Static because set_lock_call takes a plain function. Call n fails with `failure` when bit n of
  // `failing` is set. For example, 0b10 lets the runtime lock through and fails the lock beside
  // the settings.
  static inline int calls = 0;
  static inline unsigned failing = 0;
  static inline int failure = 0;
  static int lock(int fd, int operation) {
    const int call = calls++;
    if ((failing & (1u << call)) != 0) {
      errno = failure;
      return -1;
    }
    // Calls not scripted to fail take the real lock.
    return ::flock(fd, operation);
  }
};

// A lock error other than "held by someone else" is never read as another instance. If one lock
// fails, the claim still runs as First with the other. If both fail, the claim fails, and its
// error names both.
TEST_F(SingleInstanceTest, OnlyALockHeldElsewhereMeansAnotherInstance) {
  const struct {
    const char* name;
    unsigned failing;
    int failure;
    bool runs;  // false: the claim fails and the program runs on its own
    bool settings_locked;
    std::vector<std::string> problems;
  } cases[] = {
      {"no lock service for the runtime lock", 0b01, ENOLCK, true, true, {"单实例锁文件加不了锁：No locks available"}},
      {"no lock service beside the settings", 0b10, ENOLCK, true, false,
       {"设置目录的单实例锁文件加不了锁：No locks available"}},
      {"both fail", 0b11, EIO, false, false,
       {"单实例锁文件加不了锁：Input/output error", "设置目录的单实例锁文件加不了锁：Input/output error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLocks::calls = 0;
    ScriptedLocks::failing = c.failing;
    ScriptedLocks::failure = c.failure;
    // The scripted call is used for this case only. The one it replaced is put back once the claim
    // has ended.
    const auto previous = SingleInstance::set_lock_call(&ScriptedLocks::lock);
    auto done = std::make_shared<std::promise<common::Result<std::unique_ptr<SingleInstance>>>>();
    auto result = done->get_future();
    // Run on a detached thread, so a claim that took the error for another instance and waited the
    // hour shows up as a 60 s failure.
    std::thread([this, done] {
      done->set_value(SingleInstance::claim(runtime(1), settings(), "app", {{"ravlo"}, "/"}, {}, kRuntimeWait));
    }).detach();
    // A lock error read as another instance would wait for it to answer.
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready) << "the claim took a lock error for another instance";
    SingleInstance::set_lock_call(previous);
    auto claimed = result.get();
    // On failure, the streamed text is the claim's error; on success, it is the instance's
    // problem, where the lock errors are then reported.
    ASSERT_EQ(claimed.ok(), c.runs) << (claimed.ok() ? claimed.value()->problem() : claimed.error());
    const std::string problem = claimed.ok() ? claimed.value()->problem() : claimed.error();
    for (const auto& text : c.problems) EXPECT_NE(problem.find(text), std::string::npos) << problem;
    if (claimed.ok()) {
      EXPECT_EQ(claimed.value()->role(), Role::First);
      EXPECT_EQ(claimed.value()->holds_settings_lock(), c.settings_locked);
      // lock_is_free reads a missing file as held, so when the settings lock failed its file must
      // still exist, unlocked.
      EXPECT_EQ(lock_is_free(lock_file()), !c.settings_locked);
    }
  }
}

TEST_F(SingleInstanceTest, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  // Run as root, the other user needs search rights through root_ and write rights in "shared" to
  // bind its socket there.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path shared = root_ / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all);
  const fs::path socket_path = shared / "other.sock";

  // Another user's program listening where our lock file points. It answers
  // "ok" to any hand-over, so only our check of the peer can refuse it.
  int ready[2] = {-1, -1};
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // Exits 3 if it cannot become the other user, and 4 if it cannot listen.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
      ::_exit(4);
    }
    (void)!::write(ready[1], "r", 1);
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 60000) != 1) ::_exit(2);  // nobody came
    const int client = ::accept(listener, nullptr, nullptr);
    char buffer[4096];
    // Exits 1 if any bytes arrived, and 0 if the connection closed with nothing sent.
    const ssize_t got = ::read(client, buffer, sizeof buffer);
    if (got > 0) {
      (void)!::write(client, "ok\n", 3);
      ::_exit(1);  // it told us its arguments
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // If the child exits before writing, its end of the pipe closes, so this read returns 0 and the
  // test stops.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's program did not listen";
  ::close(ready[0]);

  // The record beside the settings points at the other user's socket, and the lock is held, so the
  // later start must try that socket.
  const int holder = hold_settings_lock(common::path_to_utf8(socket_path) + "\n");
  auto later = claim_bounded(runtime(2));
  ::close(holder);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->role(), Role::HandOverFailed);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit 0 means the later start connected but sent nothing.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it got the hand-over; 2: we never connected";
}

// Another user's program (65534) listening on the abstract socket `name`,
// which no file permission guards, and answering "ok" to any hand-over. It
// ends when `stop` closes, with 1 when someone handed arguments to it, else 0.
pid_t listen_as_other_user(const std::string& name, int& stop) {
  int ready[2] = {-1, -1};
  int stopping[2] = {-1, -1};
  // Returns -1 when a pipe or the fork fails, or when the child never got to listen.
  if (::pipe(ready) != 0 || ::pipe(stopping) != 0) return -1;
  const pid_t other = ::fork();
  if (other == 0) {
    ::close(ready[0]);
    ::close(stopping[1]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed first byte makes this an abstract name. The size counts that byte and the name,
    // with no terminator, so the name is exactly `name`.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), size) != 0 || ::listen(listener, 4) != 0) {
      ::_exit(4);
    }
    (void)!::write(ready[1], "r", 1);
    int code = 0;
    for (;;) {
      pollfd waiting[2] = {{listener, POLLIN, 0}, {stopping[0], POLLIN, 0}};
      // Ends on a 120 s silence or as soon as the stop pipe shows activity; its write end being
      // closed raises a hangup there. `code` becomes 1 once any client sent bytes.
      if (::poll(waiting, 2, 120000) <= 0 || waiting[1].revents != 0) ::_exit(code);
      const int client = ::accept(listener, nullptr, nullptr);
      char buffer[4096];
      if (client >= 0 && ::read(client, buffer, sizeof buffer) > 0) {
        (void)!::write(client, "ok\n", 3);
        code = 1;
      }
      if (client >= 0) ::close(client);
    }
  }
  ::close(ready[1]);
  ::close(stopping[0]);
  char byte = 0;
  // other > 0 keeps the read from being tried after a failed fork.
  const bool listening = other > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  // The caller closes `stop` to end the child, then waits for it.
  stop = stopping[1];
  return listening ? other : -1;
}

TEST_F(SingleInstanceTest, RuntimeFolderTooLongForASocketAddressHandsOverInsideItWhateverAnotherUserHolds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  // A 120-character folder name makes "<folder>/app.sock" longer than sun_path can hold, as the
  // assertion below checks.
  const fs::path folder = root_ / std::string(120, 'r');
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  const fs::path socket_path = folder / "app.sock";
  ASSERT_GE(common::path_to_utf8(socket_path).size(), sizeof(sockaddr_un::sun_path));
  // A name made from the path alone: anyone can work it out and take it first.
  const std::string derived =
      fmt::format("ravlo-{}-{:016x}", ::getuid(), std::hash<std::string>()(common::path_to_utf8(socket_path)));
  int stop = -1;
  const pid_t other = listen_as_other_user(derived, stop);
  ASSERT_GT(other, 0) << "the other user's program did not listen";

  auto first = claim(folder);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->role(), Role::First);
  EXPECT_EQ(first->problem(), "");
  struct stat info {};
  // Despite the long path, a real socket file must be made in the folder itself, and the record
  // must name its full path.
  EXPECT_EQ(::lstat(socket_path.c_str(), &info), 0) << "no socket file in the private folder";
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(read_file(lock_file()), common::path_to_utf8(socket_path) + "\n") << "the record names the real path";

  const struct {
    const char* name;
    fs::path runtime_folder;
  } later_starts[] = {
      {"the same runtime folder", folder},
      {"another runtime folder, through the socket named beside the settings", runtime(2)},
  };
  std::size_t started = 0;
  for (const auto& c : later_starts) {
    SCOPED_TRACE(c.name);
    // The case's name goes into the arguments, so each hand-over received can be matched to its
    // start.
    const HandOver mine{{"ravlo", c.name}, "/"};
    auto later = claim_bounded(c.runtime_folder, mine);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->role(), Role::HandedOver);
    // Hand-overs add up over the cases, so the count to wait for grows by one each time.
    const auto received = wait_for_hand_overs(++started);
    ASSERT_EQ(received.size(), started);
    EXPECT_EQ(received.back().args, mine.args);
  }

  ::close(stop);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the other user got a hand-over";
}

TEST_F(SingleInstanceTest, SocketNoAddressCanReachLeavesTheFirstWithoutHandOverAndSaysSo) {
  // Too long even as the short name through the folder's handle.
  const std::string name(100, 'n');
  const fs::path folder = root_ / std::string(120, 'r');
  fs::create_directory(folder);
  // The claim still runs as First and holds the settings lock. Its problem must carry the
  // "放不进套接字地址" text, and no socket file may be left.
  auto first = claim(folder, {{"ravlo"}, "/"}, name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->role(), Role::First);
  EXPECT_TRUE(first->holds_settings_lock()) << "a later start would run beside it";
  EXPECT_NE(first->problem().find("放不进套接字地址"), std::string::npos) << first->problem();
  // symlink_status, so even a link at that name counts as something left.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / (name + ".sock"))));

  auto later = claim_bounded(folder, {{"ravlo"}, "/"}, name);
  ASSERT_NE(later, nullptr);
  // The later start must fail to hand over rather than reach the first through some other name.
  EXPECT_EQ(later->role(), Role::HandOverFailed);
  // Locked because received_ is written from the hand-over callback.
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(received_.empty()) << "a hand-over went through a name others can work out";
}

// An earlier run left its socket's path in the record beside the settings. A
// first start that ends up with no socket of its own says so there instead,
// and a later start ends with that reason, never trying the old path.
TEST_F(SingleInstanceTest, AFirstStartWithoutASocketLeavesNoOldPathInTheRecord) {
  const fs::path gone = root_ / "gone";
  fs::create_directory(gone);
  leave_dead_socket(gone / "dead.sock");
  const fs::path not_a_folder = root_ / "a-file";
  std::ofstream(not_a_folder) << "not a folder";
  const fs::path long_folder = root_ / std::string(120, 'r');
  fs::create_directory(long_folder);
  const struct {
    const char* name;
    std::function<common::Result<fs::path>()> runtime_folder;
    std::string socket_name;
    std::string why;
  } cases[] = {
      {"no runtime folder", [&] { return SingleInstance::private_folder(not_a_folder, settings()); }, "app",
       "单实例运行目录建不了"},
      {"a socket no address can reach", [&] { return common::Result<fs::path>(long_folder); }, std::string(100, 'n'),
       "放不进套接字地址"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Truncated, then rewritten each case, so the record starts out naming an old, dead socket.
    std::ofstream(lock_file(), std::ios::binary | std::ios::trunc) << common::path_to_utf8(gone / "dead.sock") << "\n";
    auto claimed =
        SingleInstance::claim(c.runtime_folder(), settings(), c.socket_name, {{"ravlo"}, "/"}, {}, kRuntimeWait);
    ASSERT_TRUE(claimed.ok()) << claimed.error();
    std::unique_ptr<SingleInstance> first = std::move(claimed.value());
    ASSERT_EQ(first->role(), Role::First);
    ASSERT_TRUE(first->holds_settings_lock());
    const std::string record = read_file(lock_file());
    // The old path must be gone from the record, replaced by the reason there is no socket.
    EXPECT_EQ(record.find(common::path_to_utf8(gone)), std::string::npos) << record;
    EXPECT_NE(record.find(c.why), std::string::npos) << record;

    auto later = claim_bounded(runtime(2));
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->role(), Role::HandOverFailed);
    // failure() is the text of a start that could not hand over. It must carry the "但它没有交接用的套接字"
    // text and the first start's reason, and never the old path.
    const std::string& failure = later->failure();
    EXPECT_NE(failure.find("但它没有交接用的套接字"), std::string::npos) << failure;
    EXPECT_NE(failure.find(c.why), std::string::npos) << failure;
    EXPECT_EQ(failure.find(common::path_to_utf8(gone)), std::string::npos) << failure;
    // The first instance is released before the record is removed, so the next case starts with no
    // lock held.
    first.reset();
    fs::remove(lock_file());
  }
}

// Each case runs a holder, then a later start in a child. The child goes through claim and then
// settle_instance with its standard error piped back. It must exit with 1 and write every expected
// part. The wait in the output comes from the claim's wait: "1.5 秒" for the 1500 ms case, and "2
// 秒" for a holder with an empty record even though that claim's wait is an hour.
TEST_F(SingleInstanceTest, LaterStartThatCannotHandOverSaysWhyAndHowLongItWaited) {
  const fs::path gone = root_ / "gone";
  fs::create_directory(gone);
  leave_dead_socket(gone / "dead.sock");
  const fs::path not_a_folder = root_ / "a-file";
  std::ofstream(not_a_folder) << "not a folder";
  // Holds `held` locked with `content` in it, as a running program would.
  auto holding = [](fs::path held, std::string content) {
    // Locks `held` without blocking and writes `content`. The function it returns closes the
    // descriptor, giving back the lock, then deletes the file.
    return [held, content]() -> std::function<void()> {
      const int fd = ::open(held.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
      EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
      return [fd, held] {
        ::close(fd);
        fs::remove(held);
      };
    };
  };
  const struct {
    const char* name;
    // Starts the holder and gives back the function that ends it.
    std::function<std::function<void()>()> run_holder;  // gives what ends it
    std::chrono::milliseconds wait;
    std::vector<std::string> said;
  } cases[] = {
      {"the settings' holder is still starting", holding(lock_file(), ""), kRuntimeWait,
       {"2 秒", common::path_to_utf8(lock_file())}},
      {"the settings' holder could make no runtime folder",
       [&]() -> std::function<void()> {
         // A real first instance with no runtime folder, so its record carries the reason instead
         // of a socket path.
         auto claimed = SingleInstance::claim(SingleInstance::private_folder(not_a_folder, settings()), settings(),
                                              "app", {{"ravlo"}, "/"}, {}, kRuntimeWait);
         EXPECT_TRUE(claimed.ok() && claimed.value()->holds_settings_lock());
         // Kept in a shared_ptr because std::function needs a copyable closure, and a unique_ptr
         // capture cannot be copied.
         std::shared_ptr<SingleInstance> first(claimed.ok() ? std::move(claimed.value()) : nullptr);
         return [this, first]() mutable {
           first.reset();
           fs::remove(lock_file());
         };
       },
       kRuntimeWait,
       {"没有交接用的套接字", "单实例运行目录建不了", common::path_to_utf8(not_a_folder), "Not a directory"}},
      {"the named socket refuses", holding(lock_file(), common::path_to_utf8(gone / "dead.sock") + "\n"), kRuntimeWait,
       {common::path_to_utf8(gone / "dead.sock"), "Connection refused"}},
      {"nobody listens in the runtime folder", holding(runtime(2) / "app.lock", ""), 1500ms,
       {"1.5 秒", common::path_to_utf8(runtime(2) / "app.sock"), "No such file or directory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::function<void()> end_holder = c.run_holder();

    // The later start as the program ends it, in a process of its own.
    int said[2] = {-1, -1};
    ASSERT_EQ(::pipe(said), 0);
    std::fflush(nullptr);  // the child flushes what it inherits as it ends
    const pid_t later = ::fork();
    ASSERT_GE(later, 0);
    if (later == 0) {
      ::dup2(said[1], STDERR_FILENO);
      settle_instance(AppConfig{},
                      SingleInstance::claim(runtime(2), settings(), "app", {{"ravlo"}, "/"}, {}, c.wait));
      ::_exit(100);  // it ran on as if it were the first
    }
    ::close(said[1]);
    std::string text;
    char buffer[4096];
    // Reads until end-of-file, before waitpid, so a child writing more than the pipe holds is
    // never left blocked.
    for (ssize_t got = 0; (got = ::read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ::close(said[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(later, &status, 0), later);
    // The holder is ended only after the child has ended, so it was there for the whole later
    // start.
    end_holder();
    ASSERT_TRUE(WIFEXITED(status));
    // 1 is the exit expected from settle_instance after a failed hand-over. 100 would mean
    // settle_instance returned and the start ran on as the first.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    for (const auto& part : c.said) EXPECT_NE(text.find(part), std::string::npos) << part << " not in: " << text;
  }
}

}  // namespace
}  // namespace framework
