// The allocator's share of the program's memory.
#include <malloc.h>

#include <cstdlib>

#include "platform/common/memory_tuning.h"
#include "platform/platform.h"

namespace platform {
namespace {

// glibc gives each new thread an arena of its own, up to eight per core, and
// keeps them all: libobs's threads come and go with every recording, so the
// program grew with each one. Two arenas keep it flat (measured by the memory
// bench) and leave the recording threads room enough.
constexpr int kArenaLimit = 2;

}  // namespace

void tune_memory_at_start() {
  if (arena_limit_set_by_user(std::getenv("MALLOC_ARENA_MAX"), std::getenv("GLIBC_TUNABLES"))) return;
  (void)::mallopt(M_ARENA_MAX, kArenaLimit);
}

void release_free_memory() { (void)::malloc_trim(0); }

}  // namespace platform
