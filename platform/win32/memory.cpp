// The Windows heap needs no tuning here: it has no per-thread arenas to bound,
// and it gives freed pages back by itself.
#include "platform/platform.h"

namespace platform {

void tune_memory_at_start() {}

void release_free_memory() {}

}  // namespace platform
