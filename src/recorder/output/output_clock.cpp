/*
 * Supplies the one steady-clock OutputClock the program shares, a function-local static made on
 * first call; its wait is condition_variable::wait_for with the predicate, so it returns done()
 * whether it woke or timed out.
 */
#include "recorder/output/output_clock.h"

#include <thread>

namespace recorder::output {

namespace {

class SteadyOutputClock final : public OutputClock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, std::chrono::milliseconds timeout,
            const std::function<bool()>& done) override {
    return changed.wait_for(lock, timeout, done);
  }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<OutputClock> steady_output_clock() {
  static const std::shared_ptr<OutputClock> clock = std::make_shared<SteadyOutputClock>();
  return clock;
}

}  // namespace recorder::output
