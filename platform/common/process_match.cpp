/*
 * Compares executable names case-insensitively in ASCII and filters process snapshots by them.
 * Also derives a Linux process's executable name from its /proc data, trying three sources in a
 * fixed order.
 */
#include "platform/common/process_match.h"

#include <algorithm>

namespace platform {

namespace {

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool exe_names_match(std::string_view a, std::string_view b) {
  // Folding keeps lengths, so unequal sizes can be rejected before any character is compared.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold_ascii(x) == fold_ascii(y); });
}

std::vector<ProcessEntry> matching_processes(const std::vector<ProcessEntry>& processes,
                                             const std::vector<std::string>& exes) {
  std::vector<ProcessEntry> found;
  for (const ProcessEntry& process : processes) {
    // any_of stops at the first match, so a process listed under several names is still added
    // once.
    const bool any = std::any_of(exes.begin(), exes.end(),
                                 [&](const std::string& exe) { return exe_names_match(process.exe, exe); });
    if (any) found.push_back(process);
  }
  return found;
}

std::vector<std::uint32_t> pids_by_exe(const std::vector<ProcessEntry>& processes, std::string_view exe) {
  std::vector<std::uint32_t> pids;
  for (const ProcessEntry& process : processes) {
    if (exe_names_match(process.exe, exe)) pids.push_back(process.pid);
  }
  return pids;
}

// A path ending in a separator gives an empty name.
std::string_view exe_base_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string exe_name_from_proc(std::string_view cmdline, std::string_view exe_link, std::string_view comm) {
  // Without a NUL, find gives npos and the whole cmdline is taken.
  const std::string_view argv0 = cmdline.substr(0, cmdline.find('\0'));
  std::string_view name = exe_base_name(argv0);
  // An empty argv0, or one ending in a separator, falls through to the link.
  if (!name.empty()) return std::string(name);

  // A deleted or replaced executable keeps its link with this mark.
  constexpr std::string_view deleted = " (deleted)";
  // The strict > leaves a link that is only the mark itself untouched.
  if (exe_link.size() > deleted.size() && exe_link.substr(exe_link.size() - deleted.size()) == deleted) {
    exe_link.remove_suffix(deleted.size());
  }
  name = exe_base_name(exe_link);
  if (!name.empty()) return std::string(name);

  while (!comm.empty() && comm.back() == '\n') comm.remove_suffix(1);
  return std::string(comm);
}

}  // namespace platform
