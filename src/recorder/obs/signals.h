// A connection to a libobs signal. The callback runs on whatever thread libobs
// emits from; the connection is undone on the worker when the last copy goes,
// before the object that owns the signal handler is released.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "recorder/obs/runtime.h"

namespace recorder::obs {

class SignalConnection {
 public:
  using Callback = std::function<void(calldata_t*)>;

  // Connects on the worker.
  static common::Result<std::shared_ptr<SignalConnection>> connect(const RuntimePtr& runtime,
                                                                   signal_handler_t* handler, std::string signal,
                                                                   Callback callback);
  ~SignalConnection();
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

 private:
  struct Slot {
    Callback callback;
  };
  SignalConnection() = default;
  static void trampoline(void* data, calldata_t* calldata);

  RuntimePtr runtime_;
  signal_handler_t* handler_ = nullptr;
  std::string signal_;
  std::shared_ptr<Slot> slot_;
};

// The integer `name` of a signal's data, or `fallback` when it has none.
long long calldata_integer(const ObsApi& api, calldata_t* data, const char* name, long long fallback);

}  // namespace recorder::obs
