// Waiting in tests for an event that has no signal of its own.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Polls `condition` every 20 ms until it holds or `limit` has passed.
inline bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace test_support
