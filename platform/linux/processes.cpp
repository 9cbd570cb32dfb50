// Process snapshot from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "platform/linux/system_error.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Reads a small /proc file of one process; empty when it cannot be read.
// argv[0] is all we need of cmdline, so reading stops at the first NUL.
std::string read_proc_file(int proc_dir, const std::string& relative, bool stop_at_nul) {
  std::string content;
  const int fd = ::openat(proc_dir, relative.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[4096];
  constexpr std::size_t kLimit = 64 * 1024;
  while (content.size() < kLimit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
    if (stop_at_nul && content.find('\0') != std::string::npos) break;
  }
  ::close(fd);
  return content;
}

std::string read_proc_link(int proc_dir, const std::string& relative) {
  char buffer[4096];
  const ssize_t got = ::readlinkat(proc_dir, relative.c_str(), buffer, sizeof buffer);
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

// The name of one process; empty when the process is gone or shows nothing.
std::string process_exe(int proc_dir, const char* pid_name) {
  const std::string base(pid_name);
  const std::string cmdline = read_proc_file(proc_dir, base + "/cmdline", true);
  if (!cmdline.empty() && cmdline.front() != '\0') return exe_name_from_proc(cmdline, {}, {});
  // Kernel threads and zombies have no argv; the link needs more rights.
  const std::string link = read_proc_link(proc_dir, base + "/exe");
  if (!link.empty()) return exe_name_from_proc({}, link, {});
  return exe_name_from_proc({}, {}, read_proc_file(proc_dir, base + "/comm", false));
}

}  // namespace

common::Result<std::vector<ProcessEntry>> snapshot_processes() {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return common::error(fmt::format("创建进程快照失败：{}", errno_text(errno)));
  const int proc_dir = ::dirfd(dir);

  std::vector<ProcessEntry> processes;
  processes.reserve(512);
  bool first = true;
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
    std::string exe = process_exe(proc_dir, entry->d_name);
    // A process that ended while we looked leaves nothing to read.
    if (exe.empty()) continue;
    processes.push_back(ProcessEntry{pid, std::move(exe)});
  }
  ::closedir(dir);
  if (processes.empty()) return common::error("进程快照为空");
  return processes;
}

}  // namespace platform
