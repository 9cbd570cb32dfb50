/*
 * Finds a process and its live descendants in /proc and sums CPU ticks, per-thread CPU and memory
 * over them. process_tree reads every stat file into a map from parent to children and walks it
 * from the root. Each cost function takes a fresh listing, so a process started between calls
 * appears only in the later ones. A root whose files cannot be read is a fault, while a descendant
 * that vanished between the listing and the read is left out silently.
 */
#include "proc_tree.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "common/path_text.h"
#include "faults.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The fields of a stat file after the command name: field 3 (state) first.
std::optional<std::vector<std::string>> stat_fields(const fs::path& stat_file) {
  // The command name may contain ')' or spaces, so the split is at the last ')'. Index 0 is then
  // field 3 (state), index 1 is the parent pid, and 11 to 14 are utime, stime, cutime and cstime.
  const std::string stat = read_file(stat_file);
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 > stat.size()) return std::nullopt;
  std::istringstream in(stat.substr(name_end + 2));
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  // Fifteen fields are the fewest that reach index 14 (cstime).
  if (fields.size() < 15) return std::nullopt;
  return fields;
}

double ticks_to_seconds(unsigned long long ticks) {
  // Stat times are clock ticks, so at 100 ticks per second, 250 ticks is 2.5 s.
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// utime (14), stime (15) and, when asked, cutime (16) and cstime (17); none
// when the file is gone or unreadable.
std::optional<double> stat_cpu_seconds(const fs::path& stat_file, bool with_children) {
  const auto fields = stat_fields(stat_file);
  if (!fields) return std::nullopt;
  // Field n sits at index n - 3, so utime (14) is at index 11.
  unsigned long long ticks = std::stoull((*fields)[11]) + std::stoull((*fields)[12]);
  if (with_children) ticks += std::stoull((*fields)[13]) + std::stoull((*fields)[14]);
  return ticks_to_seconds(ticks);
}

fs::path process_folder(pid_t pid) { return fs::path("/proc") / std::to_string(pid); }

std::string without_trailing_number(std::string name) {
  // Strips digits and hyphens from the end, so "worker-12" becomes "worker". A name made only of
  // them, like "1234", becomes "?".
  while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) != 0 || name.back() == '-')) {
    name.pop_back();
  }
  return name.empty() ? "?" : name;
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  // The error_code overloads end the walk on a read error instead of throwing. Only entries with
  // all-digit names are processes.
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = common::path_to_utf8(it->path().filename());
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const auto fields = stat_fields(it->path() / "stat");
    if (!fields) continue;
    // Index 1 is the parent pid, so each process is filed under its parent.
    children[static_cast<pid_t>(std::stol((*fields)[1]))].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> tree = {root};
  // The list grows while it is walked, so children appended at the end are visited in turn,
  // breadth first.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto found = children.find(tree[i]);
    if (found != children.end()) tree.insert(tree.end(), found->second.begin(), found->second.end());
  }
  return tree;
}

std::optional<double> tree_cpu_seconds(pid_t root) {
  double total_s = 0.0;
  for (pid_t pid : process_tree(root)) {
    const auto used_s = stat_cpu_seconds(process_folder(pid) / "stat", true);
    // Only the root's missing figures are a fault.
    if (!used_s && pid == root) {
      fault(fmt::format("the CPU time of process {} could not be read (it has ended?)", root));
      return std::nullopt;
    }
    total_s += used_s.value_or(0.0);  // a descendant that ended meanwhile
  }
  return total_s;
}

std::map<std::string, double> tree_thread_cpu_seconds(pid_t root) {
  std::map<std::string, double> threads;
  for (pid_t pid : process_tree(root)) {
    const fs::path process = fs::path("/proc") / std::to_string(pid);
    const std::string process_name = first_line(process / "comm");
    // Children this process reaped are no thread of its own.
    if (const auto fields = stat_fields(process / "stat")) {
      // cutime plus cstime is the CPU of children this process waited for, kept under a key of its
      // own. Only a non-zero amount gets a line.
      const double reaped_s = ticks_to_seconds(std::stoull((*fields)[13]) + std::stoull((*fields)[14]));
      if (reaped_s > 0.0) threads[process_name + ": (exited children)"] += reaped_s;
    }
    std::error_code ec;
    for (fs::directory_iterator it(process / "task", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // Threads named "worker-1" and "worker-2" of process "rec" both add into "rec: worker".
      const std::string key = process_name + ": " + without_trailing_number(first_line(it->path() / "comm"));
      // A thread that ended between the listing and the read adds nothing.
      if (const auto used_s = stat_cpu_seconds(it->path() / "stat", false)) threads[key] += *used_s;
    }
  }
  return threads;
}

std::optional<std::vector<ProcessMemory>> tree_pss(pid_t root) {
  std::vector<ProcessMemory> processes;
  for (pid_t pid : process_tree(root)) {
    const fs::path process = process_folder(pid);
    std::ifstream rollup(process / "smaps_rollup");
    ProcessMemory memory{first_line(process / "comm"), 0, 0};
    bool read_pss = false;
    bool read_rss = false;
    for (std::string line; std::getline(rollup, line);) {
      // rfind at position 0 is a prefix test. substr(4) leaves "   1234 kB", and stol skips the
      // blanks and reads 1234.
      if (line.rfind("Pss:", 0) == 0) {
        memory.pss_kib = std::stol(line.substr(4));
        read_pss = true;
      }
      if (line.rfind("Rss:", 0) == 0) {
        memory.rss_kib = std::stol(line.substr(4));
        read_rss = true;
      }
    }
    // Both lines are needed. An unreadable smaps_rollup gives neither.
    if (read_pss && read_rss) {
      processes.push_back(memory);
    } else if (pid == root) {
      fault(fmt::format("the memory of process {} could not be read (it has ended?)", root));
      return std::nullopt;
    }  // else a descendant that ended meanwhile
  }
  return processes;
}

// Because PSS splits shared pages between their users, this sum counts each shared page once
// across the tree.
long total_pss_kib(const std::vector<ProcessMemory>& processes) {
  long total = 0;
  for (const auto& process : processes) total += process.pss_kib;
  return total;
}

long total_rss_kib(const std::vector<ProcessMemory>& processes) {
  long total = 0;
  for (const auto& process : processes) total += process.rss_kib;
  return total;
}

std::vector<std::pair<double, std::string>> busiest_threads(const std::map<std::string, double>& before,
                                                            const std::map<std::string, double>& after,
                                                            double wall_s) {
  std::vector<std::pair<double, std::string>> busiest;
  for (const auto& [thread, after_s] : after) {
    const auto found = before.find(thread);
    // A thread missing from `before` started during the run and counts from 0. Entries found only
    // in `before` are dropped.
    const double used_s = after_s - (found == before.end() ? 0.0 : found->second);
    // The share is of one core: 3 s used over 2 s of wall time gives 1.5.
    if (used_s > 0.0) busiest.emplace_back(used_s / wall_s, thread);
  }
  // Reverse iterators sort largest share first; equal shares go by name, descending.
  std::sort(busiest.rbegin(), busiest.rend());
  return busiest;
}

std::string load_average() {
  // Gives the first three fields as printed, such as "0.52 0.61 0.70".
  std::istringstream in(first_line("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace bench
