// Processes (or one process's threads) as /proc lists them: id, name, state
// and parent, for tests that check what the program runs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/path_text.h"

namespace test_support {

struct ProcEntry {
  std::string id;
  std::string name;   // the comm, up to 15 bytes
  std::string state;  // "Z" for a zombie
  pid_t parent = 0;
  pid_t group = 0;  // the process group
};

// The entry of the /proc folder `folder` (a process's, or a thread's); none
// when it is gone.
inline std::optional<ProcEntry> proc_entry(const std::filesystem::path& folder) {
  std::ifstream stat_file(folder / "stat");
  std::string stat;
  std::getline(stat_file, stat);
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) return std::nullopt;
  ProcEntry entry;
  entry.id = common::path_to_utf8(folder.filename());
  entry.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  rest >> entry.state >> entry.parent >> entry.group;
  return entry;
}

// The entry of process `pid`; none when it is gone.
inline std::optional<ProcEntry> proc_entry_of(pid_t pid) {
  return proc_entry(std::filesystem::path("/proc") / std::to_string(pid));
}

// Entries of `folder`: "/proc" for processes, "/proc/<pid>/task" for threads.
inline std::vector<ProcEntry> proc_entries(const std::filesystem::path& folder) {
  std::vector<ProcEntry> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (auto entry = proc_entry(it->path())) entries.push_back(std::move(*entry));
  }
  return entries;
}

// The state of process `pid` ("T" when stopped, "Z" a zombie); empty when gone.
inline std::string state_of(pid_t pid) {
  const auto entry = proc_entry_of(pid);
  return entry ? entry->state : "";
}

}  // namespace test_support
