/*
 * Connects a libobs signal on the worker to a Slot that holds the caller's callback; the Slot's
 * address is the data libobs passes back, so the static trampoline can find it. A PendingConnect
 * shared by the caller and the worker job settles, with one compare-exchange on each side, whether
 * the connect lands before or after the caller gives up, and whichever side loses that race undoes
 * the connection. A live connection is disconnected through defer_cleanup when its
 * SignalConnection is destroyed.
 */
#include "recorder/obs/signals.h"

#include <atomic>

namespace recorder::obs {

namespace {

// What the worker needs to connect, shared with the caller: a caller that
// timed out is gone, and its connection with it, while the worker may still
// run the connect.
struct PendingConnect {
  // Starts at Waiting; the worker moves it to Connected after connecting, the caller to Abandoned
  // after a failed call, and only the first move succeeds.
  enum class Phase { Waiting, Connected, Abandoned };
  std::shared_ptr<const ObsApi> api;
  signal_handler_t* handler = nullptr;
  std::string signal;
  std::shared_ptr<void> slot;
  signal_callback_t callback = nullptr;
  std::atomic<Phase> phase{Phase::Waiting};

  void disconnect() const { api->signal_handler_disconnect(handler, signal.c_str(), callback, slot.get()); }
};

}  // namespace

common::Result<std::shared_ptr<SignalConnection>> SignalConnection::connect(const RuntimePtr& runtime,
                                                                            signal_handler_t* handler,
                                                                            std::string signal, Callback callback) {
  if (handler == nullptr) return common::error(null_pointer_error("no signal handler"));
  std::shared_ptr<SignalConnection> connection(new SignalConnection());
  connection->runtime_ = runtime;
  connection->handler_ = handler;
  // The same stored text is used to connect and for every later disconnect, so both name the same
  // signal.
  connection->signal_ = obs_text(signal);
  connection->slot_ = std::make_shared<Slot>(Slot{std::move(callback)});

  auto pending = std::make_shared<PendingConnect>();
  pending->api = runtime->api_ptr();
  pending->handler = handler;
  pending->signal = connection->signal_;
  pending->slot = connection->slot_;
  pending->callback = &SignalConnection::trampoline;
  auto done = runtime->call([pending] {
    pending->api->signal_handler_connect(pending->handler, pending->signal.c_str(), pending->callback,
                                         pending->slot.get());
    auto waiting = PendingConnect::Phase::Waiting;
    // Its caller gave up: nobody would ever undo this connection.
    if (!pending->phase.compare_exchange_strong(waiting, PendingConnect::Phase::Connected)) pending->disconnect();
  });
  if (!done.ok()) {
    // Clearing handler_ keeps the destructor from queueing a second disconnect for a connection
    // this object never owned.
    connection->handler_ = nullptr;
    auto waiting = PendingConnect::Phase::Waiting;
    if (!pending->phase.compare_exchange_strong(waiting, PendingConnect::Phase::Abandoned)) {
      // Connected just after the time-out.
      runtime->defer_cleanup([pending] { pending->disconnect(); });
    }
    return common::error(done.error());
  }
  return connection;
}

SignalConnection::~SignalConnection() {
  if (handler_ == nullptr) return;
  auto api = runtime_->api_ptr();
  // The job holds its own copy of the slot pointer, so the Slot stays alive until libobs has
  // dropped it.
  runtime_->defer_cleanup([api, handler = handler_, signal = signal_, slot = slot_] {
    api->signal_handler_disconnect(handler, signal.c_str(), &SignalConnection::trampoline, slot.get());
  });
}

void SignalConnection::trampoline(void* data, calldata_t* calldata) {
  auto* slot = static_cast<Slot*>(data);
  // An empty callback is skipped rather than called.
  if (slot->callback) slot->callback(calldata);
}

long long calldata_integer(const ObsApi& api, calldata_t* data, const char* name, long long fallback) {
  long long value = 0;
  // Reads exactly sizeof(long long) bytes. A null data, or a signal whose data lacks `name`, gives
  // `fallback` unchanged.
  if (data == nullptr || !api.calldata_get_data(data, name, &value, sizeof(value))) return fallback;
  return value;
}

}  // namespace recorder::obs
