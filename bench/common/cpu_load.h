// A busy machine for a bench: stress-ng on every core, in a process group of
// its own, ended with the bench.
#pragma once

#include <sys/types.h>

namespace bench {

// Starts `stress-ng --cpu <cores>` and checks it still runs a second later:
// its pid, or -1 with the fault counted (a bench asked for load then stops).
pid_t start_cpu_load();
// Ends the load and its workers, with a bound; a load that had ended before
// its stop is a fault (the runs since had no load).
void stop_cpu_load(pid_t pid);

}  // namespace bench
