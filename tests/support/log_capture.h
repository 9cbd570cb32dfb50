// Collects log records while alive, from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/log.h"

namespace test_support {

// The constructor points the log sink at a lambda holding this, and the destructor sets an empty
// sink. Copying is deleted so that no copy shares or clears the sink that this one set.
class LogCapture {
 public:
  struct Record {
    common::LogLevel level;
    std::string target;
    std::string message;
  };
  LogCapture() {
    common::set_log_sink([this](common::LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      records_.push_back({level, std::string(target), std::string(message)});
    });
  }
  ~LogCapture() { common::set_log_sink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy taken under the lock, so the caller can read it while logging threads keep
  // appending.
  std::vector<Record> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Compares the whole message exactly; level and target are ignored.
  bool has(const std::string& message) {
    std::lock_guard lock(mutex_);
    for (const auto& record : records_) {
      if (record.message == message) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace test_support
