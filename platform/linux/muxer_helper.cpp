// Ending a muxer helper that hangs. The helper and the shell libobs starts
// it through inherit the work folder's lock descriptor, so /proc/<pid>/fd
// tells which processes hold a folder. Signals go through a pidfd opened
// before the last look at the process: a pid taken over by another process
// in between is never hit.
//
// Other processes' descriptors are told apart by their link text first,
// which the kernel makes without asking the file system; only a descriptor
// whose text names our file is looked at (without syncing), and our own
// folder's identity is read the same way. Finding the helper thus never
// waits on a hung network or FUSE mount, not even on the work folder's own.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/path_text.h"
#include "platform/files.h"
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
// The /proc files read here are a few kilobytes at most.
constexpr std::uintmax_t kMaxProcFileBytes = 64 * 1024;

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// A file as other processes' descriptors show it.
struct Target {
  std::string link;  // the text of a /proc/<pid>/fd link to it
  FileId id;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Made by the kernel from its own names, without asking the file system.
std::string link_text(const std::string& link) {
  char target[PATH_MAX + 1];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return {};
  return std::string(target, static_cast<std::size_t>(length));
}

// The identity behind a magic link, from what the kernel already knows.
std::optional<FileId> id_through_link(const std::string& link) {
  struct statx info {};
  if (::statx(AT_FDCWD, link.c_str(), AT_STATX_DONT_SYNC, STATX_INO, &info) != 0) return std::nullopt;
  return FileId{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
}

// `link` (a /proc magic link) leads to the target: the text first, then the identity.
bool leads_to(const std::string& link, const Target& target) {
  return link_text(link) == target.link && id_through_link(link) == target.id;
}

// The file of one of our own descriptors. Its identity comes from what the
// kernel already knows: a plain fstat would ask a FUSE or network folder
// once its cached attributes ran out, and wait as long as that stops
// answering.
std::optional<Target> target_of(int fd) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &info) != 0) return std::nullopt;
  Target target;
  target.id = FileId{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
  target.link = link_text(fmt::format("/proc/self/fd/{}", fd));
  if (target.link.empty()) return std::nullopt;
  return target;
}

std::string read_proc_file(const std::string& path) {
  FileContent content = read_small_file(common::path_from_utf8(path), kMaxProcFileBytes);
  return content.ok ? std::move(content.text) : std::string();
}

std::string proc_path(pid_t pid, const char* file) { return fmt::format("/proc/{}/{}", pid, file); }

std::optional<ProcStat> stat_of(pid_t pid) { return parse_proc_stat(read_proc_file(proc_path(pid, "stat"))); }

bool runs_as_us(pid_t pid) {
  return real_uid_from_status(read_proc_file(proc_path(pid, "status"))) == ::getuid();
}

// The base name of the executable, else the kernel's short name.
std::string comm_of(pid_t pid) {
  std::string comm = read_proc_file(proc_path(pid, "comm"));
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

std::string exe_name(pid_t pid) {
  char buffer[4096];
  const ssize_t got = ::readlink(proc_path(pid, "exe").c_str(), buffer, sizeof buffer);
  if (got > 0) {
    std::string target(buffer, static_cast<std::size_t>(got));
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    return target.substr(target.rfind('/') + 1);
  }
  return comm_of(pid);
}

bool is_helper(pid_t pid) { return exe_name(pid) == kMuxerHelperName; }

// The first descriptor of `pid` that `wanted` takes (given its /proc link
// and its number as text): that link, or empty.
template <typename Wanted>
std::string first_descriptor_where(pid_t pid, Wanted wanted) {
  const std::string fd_dir = proc_path(pid, "fd");
  DIR* dir = ::opendir(fd_dir.c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string link = fd_dir + "/" + entry->d_name;
    if (wanted(link, entry->d_name)) {
      found = std::move(link);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Whether a descriptor of `pid` (its number given to `wanted` as text) leads
// to `file` and is one `wanted` takes.
template <typename Wanted>
bool has_descriptor_on(pid_t pid, const Target& file, Wanted wanted) {
  return !first_descriptor_where(pid, [&](const std::string& link, const char* fd) {
            return leads_to(link, file) && wanted(fd);
          }).empty();
}

bool holds(pid_t pid, const Target& file) {
  return has_descriptor_on(pid, file, [](const char*) { return true; });
}

// The processes other than this one (and init) that `wanted` takes.
template <typename Wanted>
std::vector<pid_t> other_processes_where(Wanted wanted) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number <= 1 || number == self) continue;
    const auto pid = static_cast<pid_t>(number);
    if (wanted(pid)) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

// This user's processes, other than this one, with a descriptor on the file.
std::vector<pid_t> holders_of(const Target& file) {
  return other_processes_where([&](pid_t pid) { return runs_as_us(pid) && holds(pid, file); });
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
  std::optional<Target> ours;
  const Descriptor exe(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
  if (exe.get() >= 0) ours = target_of(exe.get());
  for (int depth = 0; depth < kMaxAncestors; ++depth) {
    const auto parent = parent_of(pid);
    if (!parent || *parent <= 1) return false;
    if (ours && leads_to(proc_path(*parent, "exe"), *ours)) return true;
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
common::Result<bool> end_helper(pid_t pid, const Target& folder, std::chrono::milliseconds term_wait) {
  const PidFd process(pid);
  if (!process.open()) {
    if (errno == ESRCH) return false;
    return common::error(fmt::format("无法取得混流进程 {} 的句柄：{}", pid, errno_text(errno)));
  }
  // Looked at again through the pidfd's process: the pid may have been reused.
  if (!runs_as_us(pid) || !is_helper(pid) || !holds(pid, folder)) return false;
  if (!process.send(SIGTERM)) {
    return common::error(fmt::format("无法向混流进程 {} 发送 SIGTERM：{}", pid, errno_text(errno)));
  }
  if (process.wait_exit(term_wait)) return true;
  // A stopped helper keeps SIGTERM pending; SIGKILL ends it all the same.
  if (!process.send(SIGKILL)) {
    return common::error(fmt::format("无法向混流进程 {} 发送 SIGKILL：{}", pid, errno_text(errno)));
  }
  if (process.wait_exit(kKillWait)) return true;
  return common::error(fmt::format("混流进程 {} 未能结束", pid));
}

std::optional<std::uintmax_t> size_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(info.st_size);
}

// The helpers of this process that hold the folder. Only processes named as
// the helper have their descriptors read: this runs while a stop waits.
std::vector<pid_t> own_helpers_of(const Target& folder) {
  const pid_t self = ::getpid();
  return other_processes_where([&](pid_t pid) {
    return is_helper(pid) && runs_as_us(pid) && descends_from(pid, self) && holds(pid, folder);
  });
}

// The pipe a helper reads its input from (its standard input).
std::optional<Target> input_pipe_of(pid_t pid) {
  const std::string link = fmt::format("/proc/{}/fd/0", pid);
  Target pipe;
  pipe.link = link_text(link);
  if (pipe.link.rfind("pipe:", 0) != 0) return std::nullopt;
  const auto id = id_through_link(link);
  if (!id) return std::nullopt;
  pipe.id = *id;
  return pipe;
}

// Whether descriptor `fd` of `pid` is open for writing, as its fdinfo says.
bool open_for_writing(pid_t pid, const char* fd) {
  const std::string info = read_proc_file(fmt::format("/proc/{}/fdinfo/{}", pid, fd));
  const std::size_t at = info.find("flags:");
  if (at == std::string::npos) return false;
  const unsigned long flags = std::strtoul(info.c_str() + at + 6, nullptr, 8);
  return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
}

bool writes_to(pid_t pid, const Target& pipe) {
  return has_descriptor_on(pid, pipe, [pid](const char* fd) { return open_for_writing(pid, fd); });
}

// This user's processes other than this one that write to the pipe.
std::vector<std::string> other_writers_of(const Target& pipe) {
  std::vector<std::string> writers;
  for (const pid_t pid : holders_of(pipe)) {
    if (!writes_to(pid, pipe)) continue;
    writers.push_back(fmt::format("{} {}", pid, comm_of(pid)));
  }
  return writers;
}

// The bytes `pid` has passed to write calls, by its own count.
std::uint64_t written_bytes_of(pid_t pid) {
  return written_bytes_from_io(read_proc_file(proc_path(pid, "io"))).value_or(0);
}

// The folder's rec.mp4 as other processes' descriptors show it: by the
// kernel's own name, so the folder's file system is never asked.
std::string file_link_in(const Target& folder) { return folder.link + "/rec.mp4"; }

// The size of the file through a descriptor of `pid` on it, from what the
// kernel already knows (without syncing: a slow or hung share is never
// asked); 0 while it has none.
std::uint64_t file_bytes_of(pid_t pid, const std::string& file_link) {
  const std::string link =
      first_descriptor_where(pid, [&](const std::string& one, const char*) { return link_text(one) == file_link; });
  if (link.empty()) return 0;
  struct statx info {};
  if (::statx(AT_FDCWD, link.c_str(), AT_STATX_DONT_SYNC, STATX_SIZE, &info) != 0) return 0;
  return info.stx_size;
}

bool is_write_call(long number) {
  switch (number) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2:
    case SYS_fsync:
    case SYS_fdatasync: return true;
    default: return false;
  }
}

// Whether a thread of `pid` is inside a call that writes the file.
bool writing_file_now(pid_t pid, const std::string& file_link) {
  const std::string tasks = proc_path(pid, "task");
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const auto now = parse_proc_syscall(read_proc_file(tasks + "/" + entry->d_name + "/syscall"));
    if (now && is_write_call(now->number) &&
        link_text(fmt::format("/proc/{}/fd/{}", pid, now->first_argument)) == file_link) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::string folder_error(int code) { return fmt::format("无法读取工作文件夹：{}", errno_text(code)); }

common::Result<int> end_own_helpers(int folder_fd, std::chrono::milliseconds term_wait) {
  const auto folder = target_of(folder_fd);
  if (!folder) return common::error(folder_error(errno));
  int ended = 0;
  for (const pid_t pid : own_helpers_of(*folder)) {
    auto result = end_helper(pid, *folder, term_wait);
    if (!result.ok()) return common::error(result.error());
    if (result.value()) ++ended;
  }
  return ended;
}

// A regular file of the folder, opened only to be recognised (never read,
// never followed if it is a link).
struct FileInFolder {
  Descriptor fd{-1};
  std::optional<Target> target;  // none: no regular file by that name
};

common::Result<FileInFolder> file_in(int folder_fd, const std::filesystem::path& name) {
  FileInFolder file{Descriptor(::openat(folder_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)), std::nullopt};
  if (file.fd.get() < 0) {
    if (errno == ENOENT || errno == ELOOP) return file;
    return common::error(errno_text(errno));
  }
  struct stat info {};
  if (::fstat(file.fd.get(), &info) != 0) return common::error(errno_text(errno));
  if (!S_ISREG(info.st_mode)) return file;
  file.target = target_of(file.fd.get());
  if (!file.target) return common::error(errno_text(errno));
  return file;
}

}  // namespace

common::Result<int> end_own_muxer_helper(const FolderLock& lock, std::chrono::milliseconds term_wait) {
  if (lock.native_ < 0) return 0;
  return end_own_helpers(static_cast<int>(lock.native_), term_wait);
}

MuxerHelperLook look_at_own_muxer_helper(const FolderLock& lock, bool name_other_writers) {
  MuxerHelperLook look;
  if (lock.native_ < 0) return look;
  const auto folder = target_of(static_cast<int>(lock.native_));
  if (!folder) return look;
  const std::string file_link = file_link_in(*folder);
  // The one in the worst state speaks for them (there is one per output).
  for (const pid_t pid : own_helpers_of(*folder)) {
    MuxerHelperLook one;
    const auto pipe = input_pipe_of(pid);
    if (stopped(pid)) {
      one.state = MuxerHelperLook::State::Stopped;
    } else if (pipe && !writes_to(::getpid(), *pipe)) {
      one.state = MuxerHelperLook::State::LetGo;
    } else {
      one.state = MuxerHelperLook::State::Fed;
    }
    // Progress matters only once it no longer waits for its input.
    if (one.state != MuxerHelperLook::State::Fed) {
      one.progress = {written_bytes_of(pid), file_bytes_of(pid, file_link)};
      one.writing_file = writing_file_now(pid, file_link);
    }
    if (name_other_writers && pipe) one.other_writers = other_writers_of(*pipe);
    if (static_cast<int>(one.state) > static_cast<int>(look.state)) look = std::move(one);
  }
  return look;
}

common::Result<bool> free_orphaned_work_folder(const std::filesystem::path& work_folder, const OrphanWatch& watch) {
  const Descriptor folder_fd(::open(work_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder_fd.get() < 0) return common::error(folder_error(errno));
  const auto folder = target_of(folder_fd.get());
  if (!folder) return common::error(folder_error(errno));
  // A helper of ours writes rec.mp4: a process by that name on the folder
  // without it open is not taken for one.
  auto opened = file_in(folder_fd.get(), "rec.mp4");
  if (!opened.ok()) return common::error(opened.error());
  const FileInFolder& file = opened.value();
  if (!file.target) return false;
  const std::vector<pid_t> holders = holders_of(*folder);
  std::vector<pid_t> helpers;
  for (const pid_t pid : holders) {
    if (is_helper(pid) && holds(pid, *file.target)) helpers.push_back(pid);
  }
  if (helpers.empty()) return false;
  for (const pid_t pid : holders) {
    const bool helper = std::find(helpers.begin(), helpers.end(), pid) != helpers.end();
    // Besides the helpers, only the shell that started one may hold it.
    const bool helper_parent = std::any_of(helpers.begin(), helpers.end(), [&](pid_t one) {
      return parent_of(one) == pid;
    });
    if (!helper && !helper_parent) return false;
    if (program_of_ours_above(pid)) return false;
  }

  // After a crash an orphaned helper may still be finishing a playable file:
  // only one that is stopped or no longer writes is ended.
  const auto started = std::chrono::steady_clock::now();
  auto last_size = size_of(file.fd.get());
  auto last_growth = started;
  for (;;) {
    const bool all_stopped =
        std::all_of(helpers.begin(), helpers.end(), [](pid_t pid) { return stopped(pid); });
    if (all_stopped) break;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_growth >= watch.quiet) break;
    if (now - started >= watch.patience) return false;
    std::this_thread::sleep_for(kWatchStep);
    const auto size = size_of(file.fd.get());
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
