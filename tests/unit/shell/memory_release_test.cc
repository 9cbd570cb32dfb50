// The allocator's trim runs beside the recording thread, never in its way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "main/memory_release.h"
#include "support/gate.h"
#include "support/log_capture.h"

namespace shell_test {
namespace {

using namespace std::chrono_literals;

// Counts the releases begun and lets a test hold one inside.
struct HeldRelease {
  void operator()() {
    {
      std::lock_guard lock(mutex);
      ++begun;
    }
    changed.notify_all();
    gate.wait();
  }
  bool wait_for_begun(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return begun >= count; });
  }
  int begun_now() {
    std::lock_guard lock(mutex);
    return begun;
  }
  std::mutex mutex;
  std::condition_variable changed;
  int begun = 0;
  test_support::Gate gate;
};

TEST(MemoryReleaser, AskingNeverWaitsForARunningReleaseAndAsksAgainOnce) {
  test_support::LogCapture logs;
  HeldRelease held;
  {
    ravlo::MemoryReleaser releaser([&held] { held(); });
    releaser.request();
    ASSERT_TRUE(held.wait_for_begun(1));
    // The release hangs; the recording thread's requests return all the same.
    releaser.request();
    releaser.request();
    EXPECT_EQ(held.begun_now(), 1);
    held.gate.open();
    ASSERT_TRUE(held.wait_for_begun(2));
  }
  // Three requests, one of them while the first ran, another while asked: two runs.
  EXPECT_EQ(held.begun, 2);
  int logged = 0;
  for (const auto& record : logs.records()) {
    if (record.message.starts_with("已归还空闲内存，用时 ") && record.message.ends_with(" ms")) ++logged;
  }
  EXPECT_EQ(logged, 2);
}

}  // namespace
}  // namespace shell_test
