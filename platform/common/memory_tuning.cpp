/*
 * Reports whether either allocator environment setting already fixes the arena count.
 */
#include "platform/common/memory_tuning.h"

#include <string_view>

namespace platform {

bool arena_limit_set_by_user(const char* arena_max, const char* tunables) {
  if (arena_max != nullptr && *arena_max != '\0') return true;
  if (tunables == nullptr) return false;
  // GLIBC_TUNABLES is a colon-separated list of name=value.
  std::string_view rest(tunables);
  constexpr std::string_view kName = "glibc.malloc.arena_max=";
  while (!rest.empty()) {
    const std::size_t end = rest.find(':');
    const std::string_view item = rest.substr(0, end);
    // Needs the name and a non-empty value. "glibc.malloc.arena_max=" alone does not count, while
    // "a=1:glibc.malloc.arena_max=2" does. Empty items from "::" are skipped.
    if (item.substr(0, kName.size()) == kName && item.size() > kName.size()) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace platform
