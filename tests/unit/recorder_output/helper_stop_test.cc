// A stop and a muxer helper that outlives its input, as on a slow save folder
// the real one does: a copy of bash named as the helper, started inside the
// fake libobs's output start as libobs starts its own (inheriting the work
// folder's lock, fed through a pipe this process holds and closes at the
// stop). The stop runs on a clock the test steps; at each step the helper
// writes its next block, or a piece of one long write goes through, as the
// case says, and once it has exited the output's "stop" comes, as libobs's
// does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "common/path_text.h"
#include "platform/linux/proc_snapshot.h"
#include "platform/platform.h"
#include "recorder/output/recording_output.h"
#include "support/fake_obs.h"
#include "support/proc_entries.h"
#include "support/slow_share.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "stepped_clock.h"

namespace recorder::output {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::wait_until;

// Reads its input to the end, then writes to the folder's rec.mp4 for every
// line on its tick fifo: a block for "write", kFillBytes in one call for
// "fill"; exits on "end".
constexpr const char* kStandIn = R"(
exec 8>>"$1/rec.mp4" 9<>"$2"
printf -v fill '%0200000d' 0
while read -r _; do :; done
while read -r -u 9 tick; do
  case $tick in
    write) printf block >&8 ;;
    fill) printf '%s' "$fill" >&8 ;;
    end) exit 0 ;;
  esac
done
)";
constexpr std::uintmax_t kBlockBytes = 5;
constexpr std::size_t kFillBytes = 200000;
// What a step lets through of one long write: it lasts many steps.
constexpr std::size_t kPieceBytes = 4096;
constexpr long kWriteCall = SYS_write;

class HelperStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp.path() / "bin");
    fs::copy_file("/bin/bash", helper_exe);
    ASSERT_EQ(::mkfifo(ticks.c_str(), 0600), 0);
    fake_obs::add_default_encoders(fake);
    context.runtime = obs::Runtime::start(fake.api());
    // "stop" comes only once the helper has exited (see step()).
    fake.signals_inside_call = false;
    fake.hooks["obs_output_start"] = [this] { start_helper(); };
    // libobs closes its end of the helper's input when it stops.
    fake.hooks["obs_output_stop"] = [this] { close_input(); };
    common::set_log_sink([this](common::LogLevel level, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex);
      if (level == common::LogLevel::Warn) warnings.emplace_back(message);
      if (level == common::LogLevel::Error) errors.emplace_back(message);
    });
  }
  void TearDown() override {
    common::set_log_sink({});
    close_input();
    if (pipe_file >= 0) ::close(pipe_file);
    if (helper > 0 && !exit_status) {
      ::kill(helper, SIGKILL);
      ::waitpid(helper, nullptr, 0);
    }
  }

  // Runs on the libobs worker, inside the output's start, while the lock is
  // inheritable: only async-signal-safe calls in the child.
  void start_helper() {
    int input_fds[2] = {-1, -1};
    if (::pipe2(input_fds, O_CLOEXEC) != 0) return;
    const char* exe = helper_exe.c_str();
    const char* folder = work.c_str();
    const char* tick_path = ticks.c_str();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(input_fds[0], 0);
      ::execl(exe, exe, "-c", kStandIn, "stand-in", folder, tick_path, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(input_fds[0]);
    helper = pid;
    input = input_fds[1];
  }
  void close_input() {
    if (input >= 0) ::close(input);
    input = -1;
  }

  // A started output with its helper running, in a work folder of its own.
  // `through_a_pipe`: its rec.mp4 is a pipe this process drains, so a call
  // that writes it lasts as long as the test wants.
  std::unique_ptr<RecordingOutput> started(const std::string& name, bool through_a_pipe) {
    work = temp.path() / name;
    fs::create_directories(work);
    if (through_a_pipe) {
      EXPECT_EQ(::mkfifo((work / "rec.mp4").c_str(), 0600), 0);
      pipe_file = ::open((work / "rec.mp4").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      EXPECT_GE(pipe_file, 0);
    }
    OutputRequest request;
    request.session_id = 1;
    request.game = "LOL";
    request.file_path = common::path_to_utf8(work / "rec.mp4");
    auto output = RecordingOutput::create_and_start(context, request);
    EXPECT_TRUE(output.ok()) << (output.ok() ? "" : output.error());
    if (!output.ok()) return nullptr;
    native = fake.last_output();
    native->total_frames = 1;
    std::error_code ec;
    const bool running = wait_until(20s, [&] {
      return fs::read_symlink(fs::path("/proc") / std::to_string(helper) / "exe", ec) == helper_exe &&
             fs::exists(work / "rec.mp4", ec);
    });
    EXPECT_TRUE(running) << "the stand-in helper did not start";
    return running ? std::move(output).value() : nullptr;
  }

  void tick(const char* what) {
    const int fd = ::open(ticks.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string line = std::string(what) + "\n";
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
  }

  std::uintmax_t file_bytes() {
    std::error_code ec;
    const auto size = fs::file_size(work / "rec.mp4", ec);
    return ec ? 0 : size;
  }

  // Lets the next piece of the helper's one long write through; once what is
  // left of it sits in the pipe (the call has returned), takes all of it.
  void drain_a_piece() {
    pollfd entry{pipe_file, POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 20000), 1) << "the helper did not write";
    char piece[kPieceBytes];
    const ssize_t got = ::read(pipe_file, piece, sizeof piece);
    if (got > 0) drained_bytes += static_cast<std::size_t>(got);
    // Woken by the read, it is back inside its write (or waiting for its
    // next line) once it sleeps again.
    EXPECT_TRUE(wait_until(20s, [&] { return test_support::state_of(helper) == "S"; }));
    int waiting_bytes = 0;
    if (::ioctl(pipe_file, FIONREAD, &waiting_bytes) != 0 ||
        drained_bytes + static_cast<std::size_t>(waiting_bytes) < kFillBytes) {
      return;
    }
    for (ssize_t rest = 0; (rest = ::read(pipe_file, piece, sizeof piece)) > 0;) {
      drained_bytes += static_cast<std::size_t>(rest);
    }
  }

  // One step of the world while the stop waits: once the helper has exited
  // the output stops; until then it writes its next block (or the next piece
  // of its one long write goes through), or it finishes.
  void step() {
    if (stop_fired) return;
    int status = 0;
    if (!exit_status && ::waitpid(helper, &status, WNOHANG) == helper) exit_status = status;
    if (exit_status) {
      native->active = false;
      native->signals.emit("stop");
      stop_fired = true;
      return;
    }
    if (share && logged(errors, "无法结束卡住的混流进程")) {
      // Its write fails once the share's server is gone, and it dies.
      share->kill_server();
      EXPECT_TRUE(wait_until(60s, [&] { return ::waitpid(helper, &status, WNOHANG) == helper; }))
          << "the helper outlived its share";
      exit_status = status;
      return;
    }
    if (share && !fill_asked) {
      fill_asked = true;
      tick("fill");
      EXPECT_TRUE(wait_until(20s, [&] { return helper_syscall() == kWriteCall; }))
          << "the helper did not start its write";
      return;
    }
    if (pipe_file >= 0 && drained_bytes < kFillBytes) {
      if (!fill_asked) tick("fill");
      fill_asked = true;
      drain_a_piece();
    } else if (writes_left > 0) {
      --writes_left;
      const auto before = file_bytes();
      tick("write");
      EXPECT_TRUE(wait_until(20s, [&] { return file_bytes() == before + kBlockBytes; })) << "the helper did not write";
    } else if (finishes) {
      finishes = false;
      tick("end");
    }
  }

  // Whether a line of `lines` (warnings or errors) holds `text`.
  bool logged(const std::vector<std::string>& lines, const std::string& text) {
    std::lock_guard lock(mutex);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }
  bool logged_ending() { return logged(warnings, "已结束卡住的混流进程"); }

  // The system call the helper waits in; -1 while it runs or when unknown.
  long helper_syscall() {
    std::ifstream file(fs::path("/proc") / std::to_string(helper) / "syscall");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto now = platform::parse_proc_syscall(text);
    return now ? now->number : -1;
  }

  test_support::TempFolder temp{"ravlo-helper-stop"};
  fs::path helper_exe = temp.path() / "bin" / std::string(platform::kMuxerHelperName);
  fs::path ticks = temp.path() / "ticks";
  fake_obs::FakeObs fake;
  obs::SceneContext context;
  fs::path work;
  fake_obs::Output* native = nullptr;
  pid_t helper = -1;
  int input = -1;
  std::optional<int> exit_status;  // as waitpid gave it
  bool stop_fired = false;
  int writes_left = 0;  // blocks the helper writes after its input closed, one a step
  int pipe_file = -1;     // the reading end of rec.mp4 when it is a pipe
  bool fill_asked = false;
  std::size_t drained_bytes = 0;  // of its one long write
  bool finishes = false;  // then it exits by itself
  test_support::SlowShare* share = nullptr;  // the folder's share, when its write is to hang
  std::mutex mutex;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
};

// A helper is ended only when it stopped writing, stays stopped, or still
// writes when the stop's window is about to run out; one that finishes,
// however long after its input closed, is left to finish its file.
TEST_F(HelperStopTest, AHelperStillWritingIsLeftToFinishItsFile) {
  const int look_steps_per_exit_wait = static_cast<int>(kHelperExitWait / kHelperLookStep);
  const struct {
    const char* name;
    bool one_long_write;  // kFillBytes in one call, a piece a look
    int writes;  // one per look; INT_MAX: for good
    bool finishes;
    bool stopped;  // SIGSTOP before the stop
    int end_signal;  // 0: it exited by itself
    std::optional<HelperCut> cut;
  } cases[] = {
      {"writes three exit waits long, then exits", false, 3 * look_steps_per_exit_wait, true, false, 0, std::nullopt},
      // One call longer than the exit wait: neither count moves until it returns.
      {"one write longer than the exit wait, then exits", true, 0, true, false, 0, std::nullopt},
      {"writes nothing and never exits", false, 0, false, false, SIGTERM, HelperCut::Stalled},
      {"writes a while, then stalls", false, look_steps_per_exit_wait, false, false, SIGTERM, HelperCut::Stalled},
      {"stopped", false, 0, false, true, SIGKILL, HelperCut::Stopped},
      {"writes for good", false, INT_MAX, false, false, SIGTERM, HelperCut::OutOfTime},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exit_status.reset();
    stop_fired = false;
    writes_left = c.writes;
    finishes = c.finishes;
    fill_asked = false;
    drained_bytes = 0;
    {
      std::lock_guard lock(mutex);
      warnings.clear();
    }
    auto output = started("work-" + std::to_string(++round), c.one_long_write);
    ASSERT_TRUE(output);
    auto clock = std::make_shared<SteppedClock>([this] { step(); });
    output->set_clock(clock);
    if (c.stopped) {
      ASSERT_EQ(::kill(helper, SIGSTOP), 0);
      ASSERT_TRUE(wait_until(20s, [&] { return test_support::state_of(helper) == "T"; }));
    }
    const auto before = clock->now();

    const auto stopped = output->stop();
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    ASSERT_TRUE(exit_status.has_value());
    if (c.end_signal == 0) {
      EXPECT_TRUE(WIFEXITED(*exit_status) && WEXITSTATUS(*exit_status) == 0) << "status " << *exit_status;
      if (c.one_long_write) {
        EXPECT_EQ(drained_bytes, kFillBytes) << "the file is not whole";
      } else {
        EXPECT_EQ(file_bytes(), static_cast<std::uintmax_t>(c.writes) * kBlockBytes) << "the file is not whole";
      }
    } else {
      EXPECT_TRUE(WIFSIGNALED(*exit_status) && WTERMSIG(*exit_status) == c.end_signal) << "status " << *exit_status;
    }
    EXPECT_EQ(output->helper_cut(), c.cut);
    EXPECT_EQ(logged_ending(), c.cut.has_value());
    // The stop as a whole keeps within its window.
    EXPECT_LE(clock->now() - before, kSignalTimeout);
    if (c.cut == HelperCut::OutOfTime) {
      EXPECT_GE(clock->now() - before, kSignalTimeout - kHelperTermWait) << "ended before the window ran out";
    }
    output.reset();
    close_input();
    if (pipe_file >= 0) ::close(pipe_file);
    pipe_file = -1;
  }
}

// A helper inside a write that its share's server never answers cannot be
// ended: no signal takes effect until the call returns. The stop says so in
// the log and waits on; once the call fails (the server is gone) the helper
// dies, the stop comes, and the file counts as maybe cut.
TEST_F(HelperStopTest, AHelperThatCannotBeEndedCountsAsCutOnceTheStopComes) {
  // A byte a second: its first write lasts far beyond both waits of its end.
  test_support::SlowShare slow(RAVLO_SLOW_FOLDER_SCRIPT, temp.path() / "share", temp.path() / "backing", 1);
  if (!slow.mounted()) GTEST_SKIP() << "cannot mount a FUSE file system here (root, /dev/fuse, python3-fusepy)";
  share = &slow;
  auto output = started("share/work", false);
  ASSERT_TRUE(output);
  output->set_clock(std::make_shared<SteppedClock>([this] { step(); }));

  const auto stopped = output->stop();
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  ASSERT_TRUE(exit_status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*exit_status)) << "status " << *exit_status;
  EXPECT_TRUE(logged(errors, "无法结束卡住的混流进程"));
  EXPECT_FALSE(logged_ending()) << "said to be ended though it was not";
  EXPECT_EQ(output->helper_cut(), HelperCut::NotEnded);
  output.reset();
  share = nullptr;
}

}  // namespace
}  // namespace recorder::output
