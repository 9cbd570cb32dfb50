// A clock the output's waits step: a wait that its signal does not end moves
// time on by the whole window at once, as a window that passed in silence
// would. Given a step, the world takes it first (with the wait's lock let go:
// the step may fire the signal).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "recorder/output/output_clock.h"

namespace recorder::output {

class SteppedClock final : public OutputClock {
 public:
  SteppedClock() = default;
  explicit SteppedClock(std::function<void()> step) : step_(std::move(step)) {}
  Instant now() override { return now_; }
  bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable&, std::chrono::milliseconds timeout,
            const std::function<bool()>& done) override {
    if (done()) return true;
    now_ += timeout;
    if (step_) {
      lock.unlock();
      step_();
      lock.lock();
    }
    return done();
  }
  void sleep_for(std::chrono::milliseconds duration) override { now_ += duration; }

 private:
  std::function<void()> step_;
  Instant now_{std::chrono::hours(1000)};
};

}  // namespace recorder::output
