// The clock and the command inbox of the real program.
#pragma once

#include "recorder/engine/ports.h"

namespace recorder::engine {

// Instants come from steady_clock, so deadlines do not move when the wall clock is set;
// system_clock serves only wall time.
class SystemClock final : public Clock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() override { return std::chrono::system_clock::now(); }
  void sleep_for(Duration duration) override;
};

// Wraps the recorder's receiving channel as the Inbox: a wait bounded by a deadline or a take that
// does not block, with the channel's status passed through unchanged.
class ChannelInbox final : public Inbox {
 public:
  explicit ChannelInbox(RecorderReceiver receiver) : receiver_(std::move(receiver)) {}
  common::RecvStatus wait_until(Instant deadline, RecorderMsg& out) override {
    return receiver_.recv_until(deadline, out);
  }
  common::RecvStatus try_take(RecorderMsg& out) override { return receiver_.try_recv(out); }

 private:
  RecorderReceiver receiver_;
};

}  // namespace recorder::engine
