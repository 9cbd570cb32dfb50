// Hands free memory back to the system on a thread of its own.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ravlo {

// The allocator's trim can take seconds on a large heap under load; the
// recording thread only asks for it and goes on watching for games. Each
// release is logged with how long it took.
class MemoryReleaser {
 public:
  explicit MemoryReleaser(std::function<void()> release);
  // Lets a running release finish; one only asked for is dropped.
  ~MemoryReleaser();
  MemoryReleaser(const MemoryReleaser&) = delete;
  MemoryReleaser& operator=(const MemoryReleaser&) = delete;

  // Never waits. Asked again while one runs, it runs once more after it.
  void request();

 private:
  void run();

  std::function<void()> release_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ravlo
