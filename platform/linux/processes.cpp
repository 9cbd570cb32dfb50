// Process snapshot from /proc: this user's live processes, as a Toolhelp
// snapshot lists the processes a Windows user can see run. It runs for every
// process every second while the recorder watches for games, so each one
// costs as few calls as its kind allows (see process_exe).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "common/utf8.h"
#include "platform/linux/proc_snapshot.h"
#include "platform/linux/system_error.h"
#include "platform/platform.h"

namespace platform {

namespace {

constexpr std::uint64_t kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

// Reads a small /proc file of one process into `content`; empty when it
// cannot be read. argv[0] is all we need of cmdline, so reading stops at the
// first NUL; the other files come whole in the first read.
void read_proc_file(int proc_dir, const char* relative, bool stop_at_nul, std::string& content) {
  content.clear();
  const int fd = ::openat(proc_dir, relative, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  constexpr std::size_t kLimit = 64 * 1024;
  while (content.size() < kLimit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
    if (static_cast<std::size_t>(got) < sizeof buffer && !stop_at_nul) break;
    if (stop_at_nul && std::memchr(buffer, '\0', static_cast<std::size_t>(got)) != nullptr) break;
  }
  ::close(fd);
}

std::string read_proc_link(int proc_dir, const char* relative) {
  char buffer[4096];
  const ssize_t got = ::readlinkat(proc_dir, relative, buffer, sizeof buffer);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

bool parse_pid(const char* name, std::uint32_t& pid) {
  if (*name < '1' || *name > '9') return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(name, &end, 10);
  if (*end != '\0' || value > 0xFFFFFFFFUL) return false;
  pid = static_cast<std::uint32_t>(value);
  return true;
}

// Whether what the process's stat file says leaves it running.
bool stat_says_running(int proc_dir, const char* pid_text, std::string& scratch) {
  char relative[320];
  std::snprintf(relative, sizeof relative, "%s/stat", pid_text);
  read_proc_file(proc_dir, relative, false, scratch);
  const auto life = parse_proc_stat(scratch);
  return life && !proc_stat_not_running(*life);
}

// The name of one live user-space process of `uid`; empty for any other
// process, or when it is gone or shows nothing. Named afresh on every pass:
// Wine rewrites argv[0] after exec, so a pid's name can change.
//
// The owner of /proc/<pid> is the process's uid, so other users' processes
// cost one stat call. Root's are kernel threads, daemons, or processes that
// made themselves non-dumpable (setuid programs, some anti-cheat), which all
// read as root: one read of their status file rules out kernel threads and
// ended processes and tells whose they really are.
std::string process_exe(int proc_dir, const char* pid_text, uid_t uid, std::string& scratch) {
  struct stat owner {};
  if (::fstatat(proc_dir, pid_text, &owner, 0) != 0) return {};
  if (owner.st_uid != uid && owner.st_uid != 0) return {};
  char relative[320];
  if (owner.st_uid == 0) {
    std::snprintf(relative, sizeof relative, "%s/status", pid_text);
    read_proc_file(proc_dir, relative, false, scratch);
    if (status_not_running(scratch) || real_uid_from_status(scratch) != uid) return {};
  }
  std::snprintf(relative, sizeof relative, "%s/cmdline", pid_text);
  read_proc_file(proc_dir, relative, true, scratch);
  if (!scratch.empty() && scratch.front() != '\0') return exe_name_from_proc(scratch, {}, {});
  // No argv: a zombie, or a process that emptied it.
  if (owner.st_uid != 0 && !stat_says_running(proc_dir, pid_text, scratch)) return {};
  std::snprintf(relative, sizeof relative, "%s/exe", pid_text);
  const std::string link = read_proc_link(proc_dir, relative);
  if (!link.empty()) return exe_name_from_proc({}, link, {});
  std::snprintf(relative, sizeof relative, "%s/comm", pid_text);
  read_proc_file(proc_dir, relative, false, scratch);
  return exe_name_from_proc({}, {}, scratch);
}

// The number after `key` on the line that starts with it, blanks skipped
// ("Uid:\t1000\t..." gives 1000); none without such a line or number.
template <typename Number>
std::optional<Number> number_on_line(std::string_view text, std::string_view key) {
  std::size_t at = 0;  // the start of a line
  while (text.substr(at, key.size()) != key) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  std::string_view rest = text.substr(at + key.size());
  const std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  rest = rest.substr(start);
  Number number = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  return number;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view stat) {
  // "pid (comm) state ppid pgrp session tty_nr tpgid flags ..."; comm may
  // hold blanks and parentheses, so the fields start after the last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  std::string_view fields[7];
  for (auto& field : fields) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest = rest.substr(start);
    const std::size_t end = rest.find(' ');
    field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (fields[0].size() != 1) return std::nullopt;
  ProcStat parsed;
  parsed.state = fields[0].front();
  const std::string_view flags = fields[6];
  const auto [end, error] = std::from_chars(flags.data(), flags.data() + flags.size(), parsed.flags);
  if (error != std::errc() || end != flags.data() + flags.size()) return std::nullopt;
  const std::string_view parent = fields[1];
  const auto [parent_end, parent_error] = std::from_chars(parent.data(), parent.data() + parent.size(), parsed.parent);
  if (parent_error != std::errc() || parent_end != parent.data() + parent.size()) return std::nullopt;
  return parsed;
}

bool proc_stat_not_running(const ProcStat& stat) {
  return (stat.flags & kKernelThreadFlag) != 0 || stat.state == 'Z' || stat.state == 'X' || stat.state == 'x';
}

std::optional<std::uint64_t> written_bytes_from_io(std::string_view io) {
  return number_on_line<std::uint64_t>(io, "wchar:");
}

std::optional<SyscallNow> parse_proc_syscall(std::string_view text) {
  // "<number> 0x<arg1> ... 0x<sp> 0x<pc>", "-1 0x<sp> 0x<pc>" or "running".
  SyscallNow now;
  const char* end = text.data() + text.size();
  const auto [after_number, number_error] = std::from_chars(text.data(), end, now.number);
  if (number_error != std::errc()) return std::nullopt;
  std::string_view rest(after_number, static_cast<std::size_t>(end - after_number));
  if (rest.substr(0, 3) != " 0x") return std::nullopt;
  rest.remove_prefix(3);
  const auto [after_argument, argument_error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), now.first_argument, 16);
  if (argument_error != std::errc() || after_argument == rest.data()) return std::nullopt;
  return now;
}

std::optional<uid_t> real_uid_from_status(std::string_view status) {
  return number_on_line<uid_t>(status, "Uid:");
}

bool status_not_running(std::string_view status) {
  const std::size_t state = status.find("\nState:");
  if (state != std::string_view::npos) {
    const std::size_t value = status.find_first_not_of(" \t", state + 7);
    if (value != std::string_view::npos && (status[value] == 'Z' || status[value] == 'X')) return true;
  }
  return status.find("\nVmSize:") == std::string_view::npos;
}

common::Result<std::vector<ProcessEntry>> snapshot_processes() { return snapshot_processes_at("/proc", ::getuid()); }

common::Result<std::vector<ProcessEntry>> snapshot_processes_at(const std::string& proc_root, uid_t uid) {
  DIR* dir = ::opendir(proc_root.c_str());
  if (dir == nullptr) return common::error(fmt::format("创建进程快照失败：{}", errno_text(errno)));
  const int proc_dir = ::dirfd(dir);

  std::vector<ProcessEntry> processes;
  processes.reserve(512);
  bool first = true;
  std::string scratch;
  scratch.reserve(4096);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int code = errno;
      if (code != 0) {
        ::closedir(dir);
        const char* text = first ? "读取首个进程失败：{}" : "枚举后续进程失败：{}";
        return common::error(fmt::format(fmt::runtime(text), errno_text(code)));
      }
      break;
    }
    first = false;
    std::uint32_t pid = 0;
    if (!parse_pid(entry->d_name, pid)) continue;
    std::string exe = process_exe(proc_dir, entry->d_name, uid, scratch);
    // A process that ended while we looked leaves nothing to read.
    if (exe.empty()) continue;
    // argv[0] is bytes (often GBK from an unpacked archive); the picker and
    // the game matching both see the same text, as a Windows snapshot gives.
    processes.push_back(ProcessEntry{pid, common::utf8::replace_invalid(exe)});
  }
  ::closedir(dir);
  if (processes.empty()) return common::error("进程快照为空");
  return processes;
}

}  // namespace platform
