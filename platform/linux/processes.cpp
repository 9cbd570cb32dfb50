// Process snapshot from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "platform/linux/proc_snapshot.h"
#include "platform/linux/system_error.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Reads a small /proc file of one process into `content`; empty when it
// cannot be read. argv[0] is all we need of cmdline, so reading stops at the
// first NUL.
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

// The name of one process; empty when the process is gone or shows nothing.
// One file read for almost every process: this runs for each of them every
// second while the recorder watches for games.
std::string process_exe(int proc_dir, std::uint32_t pid, std::string& scratch) {
  char relative[64];
  std::snprintf(relative, sizeof relative, "%u/cmdline", pid);
  read_proc_file(proc_dir, relative, true, scratch);
  if (!scratch.empty() && scratch.front() != '\0') return exe_name_from_proc(scratch, {}, {});
  // Kernel threads and zombies have no argv; the link needs more rights.
  std::snprintf(relative, sizeof relative, "%u/exe", pid);
  const std::string link = read_proc_link(proc_dir, relative);
  if (!link.empty()) return exe_name_from_proc({}, link, {});
  std::snprintf(relative, sizeof relative, "%u/comm", pid);
  read_proc_file(proc_dir, relative, false, scratch);
  return exe_name_from_proc({}, {}, scratch);
}

}  // namespace

common::Result<std::vector<ProcessEntry>> snapshot_processes() { return snapshot_processes_at("/proc"); }

common::Result<std::vector<ProcessEntry>> snapshot_processes_at(const std::string& proc_root) {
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
    std::string exe = process_exe(proc_dir, pid, scratch);
    // A process that ended while we looked leaves nothing to read.
    if (exe.empty()) continue;
    processes.push_back(ProcessEntry{pid, std::move(exe)});
  }
  ::closedir(dir);
  if (processes.empty()) return common::error("进程快照为空");
  return processes;
}

}  // namespace platform
