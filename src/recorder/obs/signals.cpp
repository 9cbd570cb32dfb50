#include "recorder/obs/signals.h"

namespace recorder::obs {

common::Result<std::shared_ptr<SignalConnection>> SignalConnection::connect(const RuntimePtr& runtime,
                                                                            signal_handler_t* handler,
                                                                            std::string signal, Callback callback) {
  if (handler == nullptr) return common::error(null_pointer_error("no signal handler"));
  std::shared_ptr<SignalConnection> connection(new SignalConnection());
  connection->runtime_ = runtime;
  connection->handler_ = handler;
  connection->signal_ = obs_text(signal);
  connection->slot_ = std::make_shared<Slot>(Slot{std::move(callback)});
  auto api = runtime->api_ptr();
  auto done = runtime->call([api, raw = connection.get()] {
    api->signal_handler_connect(raw->handler_, raw->signal_.c_str(), &SignalConnection::trampoline, raw->slot_.get());
  });
  if (!done.ok()) {
    connection->handler_ = nullptr;
    return common::error(done.error());
  }
  return connection;
}

SignalConnection::~SignalConnection() {
  if (handler_ == nullptr) return;
  auto api = runtime_->api_ptr();
  runtime_->defer_cleanup([api, handler = handler_, signal = signal_, slot = slot_] {
    api->signal_handler_disconnect(handler, signal.c_str(), &SignalConnection::trampoline, slot.get());
  });
}

void SignalConnection::trampoline(void* data, calldata_t* calldata) {
  auto* slot = static_cast<Slot*>(data);
  if (slot->callback) slot->callback(calldata);
}

long long calldata_integer(const ObsApi& api, calldata_t* data, const char* name, long long fallback) {
  long long value = 0;
  if (data == nullptr || !api.calldata_get_data(data, name, &value, sizeof(value))) return fallback;
  return value;
}

}  // namespace recorder::obs
