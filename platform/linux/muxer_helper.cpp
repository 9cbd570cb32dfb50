// Ending a muxer helper that hangs. The helper and the shell libobs starts
// it through inherit the work folder's lock descriptor, so /proc/<pid>/fd
// tells which processes hold a folder. Signals go through a pidfd opened
// before the last look at the process: a pid taken over by another process
// in between is never hit.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/proc_snapshot.h"
#include "platform/linux/system_error.h"
#include "platform/platform.h"

namespace platform {

namespace {

// A SIGKILL is carried out at once; this only bounds a process the kernel
// cannot end (stuck in uninterruptible sleep on a dead disk).
constexpr std::chrono::milliseconds kKillWait{5000};
constexpr std::chrono::milliseconds kWatchStep{200};
constexpr std::chrono::milliseconds kHolderStep{20};
// Deeper than any real process tree; a bound against a loop in a changing one.
constexpr int kMaxAncestors = 256;

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

std::string read_small_file(const std::string& path) {
  std::string content;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || content.size() > 64 * 1024) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

std::string proc_path(pid_t pid, const char* file) { return fmt::format("/proc/{}/{}", pid, file); }

std::optional<ProcStat> stat_of(pid_t pid) { return parse_proc_stat(read_small_file(proc_path(pid, "stat"))); }

bool runs_as_us(pid_t pid) {
  return real_uid_from_status(read_small_file(proc_path(pid, "status"))) == ::getuid();
}

// The base name of the executable, else the kernel's short name.
std::string exe_name(pid_t pid) {
  char buffer[4096];
  const ssize_t got = ::readlink(proc_path(pid, "exe").c_str(), buffer, sizeof buffer);
  if (got > 0) {
    std::string target(buffer, static_cast<std::size_t>(got));
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    return target.substr(target.rfind('/') + 1);
  }
  std::string comm = read_small_file(proc_path(pid, "comm"));
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

bool is_helper(pid_t pid) { return exe_name(pid) == kMuxerHelperName; }

bool holds_folder(pid_t pid, const FileId& folder) {
  const std::string fd_dir = proc_path(pid, "fd");
  DIR* dir = ::opendir(fd_dir.c_str());
  if (dir == nullptr) return false;
  bool holds = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (file_id(fd_dir + "/" + entry->d_name) == folder) {
      holds = true;
      break;
    }
  }
  ::closedir(dir);
  return holds;
}

// This user's processes, other than this one, with a descriptor on the folder.
std::vector<pid_t> holders_of(const FileId& folder) {
  std::vector<pid_t> holders;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return holders;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 1 || pid == self) continue;
    const auto id = static_cast<pid_t>(pid);
    if (runs_as_us(id) && holds_folder(id, folder)) holders.push_back(id);
  }
  ::closedir(proc);
  return holders;
}

std::optional<pid_t> parent_of(pid_t pid) {
  const auto stat = stat_of(pid);
  if (!stat || stat->parent <= 0) return std::nullopt;
  return stat->parent;
}

bool descends_from(pid_t pid, pid_t ancestor) {
  for (int depth = 0; depth < kMaxAncestors; ++depth) {
    const auto parent = parent_of(pid);
    if (!parent) return false;
    if (*parent == ancestor) return true;
    pid = *parent;
  }
  return false;
}

// A live program of ours (the same executable file as this process) among
// the ancestors: the helper is still that program's and not orphaned.
bool program_of_ours_above(pid_t pid) {
  const auto ours = file_id("/proc/self/exe");
  for (int depth = 0; depth < kMaxAncestors; ++depth) {
    const auto parent = parent_of(pid);
    if (!parent || *parent <= 1) return false;
    if (ours && file_id(proc_path(*parent, "exe")) == ours) return true;
    pid = *parent;
  }
  return false;
}

bool stopped(pid_t pid) {
  const auto stat = stat_of(pid);
  return stat && (stat->state == 'T' || stat->state == 't');
}

class PidFd {
 public:
  explicit PidFd(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U))) {}
  ~PidFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  PidFd(const PidFd&) = delete;
  PidFd& operator=(const PidFd&) = delete;
  bool open() const { return fd_ >= 0; }
  // A process that has already ended counts as signalled.
  bool send(int signal) const {
    return ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0U) == 0 || errno == ESRCH;
  }
  // True once the process has ended (the pidfd turns readable).
  bool wait_exit(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd entry{fd_, POLLIN, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (ready > 0) return true;
      if (ready == 0 || errno != EINTR) return false;
    }
  }

 private:
  int fd_ = -1;
};

// Ends one helper. False when it is gone or is no longer that helper.
common::Result<bool> end_helper(pid_t pid, const FileId& folder, std::chrono::milliseconds term_wait) {
  const PidFd process(pid);
  if (!process.open()) {
    if (errno == ESRCH) return false;
    return common::error(fmt::format("pidfd_open {}: {}", pid, errno_text(errno)));
  }
  // Looked at again through the pidfd's process: the pid may have been reused.
  if (!runs_as_us(pid) || !is_helper(pid) || !holds_folder(pid, folder)) return false;
  if (!process.send(SIGTERM)) return common::error(fmt::format("SIGTERM {}: {}", pid, errno_text(errno)));
  if (process.wait_exit(term_wait)) return true;
  // A stopped helper keeps SIGTERM pending; SIGKILL ends it all the same.
  if (!process.send(SIGKILL)) return common::error(fmt::format("SIGKILL {}: {}", pid, errno_text(errno)));
  if (process.wait_exit(kKillWait)) return true;
  return common::error(fmt::format("the muxer helper {} did not end", pid));
}

std::optional<std::uintmax_t> size_of(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(info.st_size);
}

}  // namespace

common::Result<int> end_own_muxer_helper(const std::filesystem::path& work_folder,
                                         std::chrono::milliseconds term_wait) {
  const auto folder = file_id(work_folder.native());
  if (!folder) return common::error(errno_text(errno));
  int ended = 0;
  for (const pid_t pid : holders_of(*folder)) {
    if (!is_helper(pid) || !descends_from(pid, ::getpid())) continue;
    auto result = end_helper(pid, *folder, term_wait);
    if (!result.ok()) return common::error(result.error());
    if (result.value()) ++ended;
  }
  return ended;
}

common::Result<bool> free_orphaned_work_folder(const std::filesystem::path& work_folder, const OrphanWatch& watch) {
  const auto folder = file_id(work_folder.native());
  if (!folder) return common::error(errno_text(errno));
  const std::vector<pid_t> holders = holders_of(*folder);
  std::vector<pid_t> helpers;
  for (const pid_t pid : holders) {
    if (is_helper(pid)) helpers.push_back(pid);
  }
  if (helpers.empty()) return false;
  for (const pid_t pid : holders) {
    // Besides the helpers, only the shell that started one may hold it.
    const bool helper_parent = std::any_of(helpers.begin(), helpers.end(), [&](pid_t helper) {
      return parent_of(helper) == pid;
    });
    if (!is_helper(pid) && !helper_parent) return false;
    if (program_of_ours_above(pid)) return false;
  }

  // After a crash an orphaned helper may still be finishing a playable file:
  // only one that is stopped or no longer writes is ended.
  const std::filesystem::path file = work_folder / "rec.mp4";
  const auto started = std::chrono::steady_clock::now();
  auto last_size = size_of(file);
  auto last_growth = started;
  for (;;) {
    const bool all_stopped =
        std::all_of(helpers.begin(), helpers.end(), [](pid_t pid) { return stopped(pid); });
    if (all_stopped) break;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_growth >= watch.quiet) break;
    if (now - started >= watch.patience) return false;
    std::this_thread::sleep_for(kWatchStep);
    const auto size = size_of(file);
    if (size != last_size) {
      last_size = size;
      last_growth = std::chrono::steady_clock::now();
    }
  }
  for (const pid_t pid : helpers) {
    auto result = end_helper(pid, *folder, watch.term_wait);
    if (!result.ok()) return common::error(result.error());
  }
  // The shell that started a helper ends right after it.
  const auto deadline = std::chrono::steady_clock::now() + watch.term_wait;
  while (!holders_of(*folder).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kHolderStep);
  }
  return true;
}

}  // namespace platform
