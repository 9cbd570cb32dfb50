/*
 * Runs a caller-given release function on its own worker thread each time it is asked, and logs
 * how long each run took. request and the destructor set flags under one mutex and wake the
 * worker; run clears due_ before releasing, so any requests made during a release merge into one
 * further run.
 */
#include "main/memory_release.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "common/log/log.h"

namespace ravlo {

MemoryReleaser::MemoryReleaser(std::function<void()> release)
    : release_(std::move(release)), thread_([this] { run(); }) {}

MemoryReleaser::~MemoryReleaser() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void MemoryReleaser::request() {
  {
    std::lock_guard lock(mutex_);
    due_ = true;
  }
  wake_.notify_one();
}

void MemoryReleaser::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return due_ || stopping_; });
      // stopping_ is checked before due_, so a request still waiting at shutdown never runs.
      if (stopping_) return;
      due_ = false;
    }
    const auto started = std::chrono::steady_clock::now();
    release_();
    const auto took_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    common::log_info("ravlo", fmt::format("已归还空闲内存，用时 {} ms", took_ms));
  }
}

}  // namespace ravlo
