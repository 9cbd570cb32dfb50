// Whether the user has already told the C library's allocator how many
// arenas to keep, through its environment; then the program leaves it so.
#pragma once

namespace platform {

// `arena_max` is MALLOC_ARENA_MAX, `tunables` GLIBC_TUNABLES (null when unset).
bool arena_limit_set_by_user(const char* arena_max, const char* tunables);

}  // namespace platform
