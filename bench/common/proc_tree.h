// What a process and everything it started costs, read from /proc: CPU
// seconds (reaped children included), CPU per thread, and proportional memory
// (PSS, so pages shared between the processes count once).
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// `root` and its live descendants.
std::vector<pid_t> process_tree(pid_t root);

// User plus system CPU seconds of the tree, with what its processes' reaped
// children used (a muxer that has exited still counts). None when the root's
// own figures cannot be read (a fault, counted); a descendant that ended
// between the listing and the read is left out.
std::optional<double> tree_cpu_seconds(pid_t root);

// CPU seconds per thread of the tree, keyed "process: thread" with the
// thread's trailing number dropped, so a pool shows as one line.
std::map<std::string, double> tree_thread_cpu_seconds(pid_t root);

struct ProcessMemory {
  std::string name;
  long pss_kib = 0;
  long rss_kib = 0;
};
// PSS and RSS of each process of the tree, from smaps_rollup. None when the
// root's own cannot be read (a fault, counted); a descendant that ended
// between the listing and the read is left out.
std::optional<std::vector<ProcessMemory>> tree_pss(pid_t root);
long total_pss_kib(const std::vector<ProcessMemory>& processes);
long total_rss_kib(const std::vector<ProcessMemory>& processes);

// Busiest entries of the difference `after - before`, as shares of one core
// over `wall_s`, largest first.
std::vector<std::pair<double, std::string>> busiest_threads(const std::map<std::string, double>& before,
                                                            const std::map<std::string, double>& after,
                                                            double wall_s);

// The 1-minute load average, as /proc/loadavg prints it.
std::string load_average();

}  // namespace bench
