// The time the output's waits run on: the steady clock in the program, one
// the test steps in tests, so no test counts what happens within real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace recorder::output {

class OutputClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~OutputClock() = default;
  virtual Instant now() = 0;
  // Waits on `changed`, with `lock` held, until `done` holds or `timeout`
  // has passed on this clock. Gives done() at the end.
  virtual bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                    std::chrono::milliseconds timeout, const std::function<bool()>& done) = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

std::shared_ptr<OutputClock> steady_output_clock();

}  // namespace recorder::output
