// The process snapshot over any folder laid out like /proc, so tests can hand
// it a made-up one, and the parsing of the two /proc files it reads for every
// process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/common/types.h"

namespace platform {

// Only processes whose real uid is `uid` are listed; kernel threads, zombies
// and dead processes never are.
common::Result<std::vector<ProcessEntry>> snapshot_processes_at(const std::string& proc_root, uid_t uid);

// What /proc/<pid>/stat tells about a process's life.
struct ProcStat {
  char state = '\0';        // R, S, D, Z, X, T (stopped), ...
  std::uint64_t flags = 0;  // the kernel's PF_* bits
  pid_t parent = 0;
};
std::optional<ProcStat> parse_proc_stat(std::string_view stat);

// A kernel thread, or a process that has ended (zombie or dead): neither runs
// anything of its own.
bool proc_stat_not_running(const ProcStat& stat);

// The real uid from /proc/<pid>/status (the first number of its "Uid:" line).
std::optional<uid_t> real_uid_from_status(std::string_view status);

// The bytes a process has passed to write calls, from /proc/<pid>/io (its
// "wchar:" line).
std::optional<std::uint64_t> written_bytes_from_io(std::string_view io);

// The system call a thread is inside, from /proc/<pid>/task/<tid>/syscall:
// its number (-1: blocked outside any call) and first argument. None while it
// runs, or when the text cannot be read.
struct SyscallNow {
  long number = -1;
  std::uint64_t first_argument = 0;
};
std::optional<SyscallNow> parse_proc_syscall(std::string_view text);

// From /proc/<pid>/status alone: a process that has ended (State Z or X) or
// has no user-space memory at all (no VmSize line: kernel threads).
bool status_not_running(std::string_view status);

}  // namespace platform
