// Matching executable names against a process snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/types.h"

namespace platform {

// Whole names, equal after folding ASCII A-Z to a-z; nothing else is folded,
// trimmed or understood (no folders, no wildcards; the extension counts).
bool exe_names_match(std::string_view a, std::string_view b);

// The processes whose executable matches any of `exes`, in snapshot order,
// each process once.
std::vector<ProcessEntry> matching_processes(const std::vector<ProcessEntry>& processes,
                                             const std::vector<std::string>& exes);

// The ids of the processes that run `exe`, in snapshot order.
std::vector<std::uint32_t> pids_by_exe(const std::vector<ProcessEntry>& processes, std::string_view exe);

// The file name at the end of a path, split on both "/" and "\" so that a
// Windows program under Wine ("C:\Games\Game.exe") gives "Game.exe".
std::string_view exe_base_name(std::string_view path);

// The executable name of a Linux process from what /proc holds: argv[0]
// (the raw cmdline, NUL-separated), else the `exe` link target, else `comm`
// (which the kernel cuts to 15 bytes). Empty when all three are empty.
std::string exe_name_from_proc(std::string_view cmdline, std::string_view exe_link, std::string_view comm);

}  // namespace platform
