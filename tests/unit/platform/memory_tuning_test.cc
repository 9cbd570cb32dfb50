// The allocator's arena limit is ours to set only when the user has set none.
#include "platform/common/memory_tuning.h"

#include <gtest/gtest.h>

namespace {

// A limit counts as the user's when the first value is non-empty, or when the second holds a
// glibc.malloc.arena_max item with a value as one of its colon-separated items. An arena_test
// item, an empty value or a key with a prefix do not count.
TEST(MemoryTuningTest, TheUsersLimitFromEitherVariableIsKept) {
  struct Case {
    const char* arena_max;
    const char* tunables;
    bool users;
  };
  const Case cases[] = {
      {nullptr, nullptr, false},
      {"", nullptr, false},
      {"8", nullptr, true},
      {nullptr, "glibc.malloc.arena_max=4", true},
      {nullptr, "glibc.malloc.trim_threshold=0:glibc.malloc.arena_max=1", true},
      {nullptr, "glibc.malloc.arena_test=2", false},
      {nullptr, "glibc.malloc.arena_max=", false},
      {nullptr, "glibc.malloc.trim_threshold=0", false},
      {nullptr, "xglibc.malloc.arena_max=2", false},
  };
  for (const auto& c : cases) {
    // The streamed text names the failing case, showing "(unset)" for a null value.
    EXPECT_EQ(platform::arena_limit_set_by_user(c.arena_max, c.tunables), c.users)
        << (c.arena_max ? c.arena_max : "(unset)") << " / " << (c.tunables ? c.tunables : "(unset)");
  }
}

}  // namespace
