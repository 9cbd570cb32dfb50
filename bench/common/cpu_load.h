// A busy machine for a bench: stress-ng on every core, in a process group of
// its own, ended with the bench.
#pragma once

#include <sys/types.h>

namespace bench {

// Starts `stress-ng --cpu <cores>`; its pid, or -1.
pid_t start_cpu_load();
// Ends the load and its workers.
void stop_cpu_load(pid_t pid);

}  // namespace bench
