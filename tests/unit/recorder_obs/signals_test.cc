#include "recorder/obs/signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "support/fake_obs.h"
#include "support/gate.h"

namespace recorder::obs {
namespace {

using test_support::Gate;

signal_handler_t* as_handler(fake_obs::Signals& signals) { return reinterpret_cast<signal_handler_t*>(&signals); }

TEST(SignalConnectionTest, ConnectedUntilTheLastCopyGoes) {
  fake_obs::FakeObs fake;
  auto runtime = Runtime::start(fake.api());
  fake_obs::Signals signals;
  int fired = 0;
  {
    auto connection = SignalConnection::connect(runtime, as_handler(signals), "stop", [&](calldata_t*) { ++fired; });
    ASSERT_TRUE(connection.ok()) << connection.error();
    (void)runtime->call([&] { signals.emit("stop"); });
    EXPECT_EQ(fired, 1);
  }
  (void)runtime->call([] {});
  EXPECT_TRUE(signals.slots.empty());
  runtime->shutdown();
}

// libobs answers the connect only after its caller gave up: the worker must
// not reach into the caller's freed connection, and nothing may stay
// registered that no one owns.
TEST(SignalConnectionTest, AConnectWhoseCallerGaveUpLeavesNothingRegistered) {
  fake_obs::FakeObs fake;
  auto runtime = Runtime::start(fake.api());
  runtime->set_call_timeout(std::chrono::milliseconds(50));
  fake_obs::Signals signals;
  auto gate = std::make_shared<Gate>();
  fake.hooks["signal_handler_connect"] = [gate] { gate->wait(); };
  auto fired = std::make_shared<std::atomic<int>>(0);

  auto connection =
      SignalConnection::connect(runtime, as_handler(signals), "stop", [fired](calldata_t*) { *fired += 1; });
  ASSERT_FALSE(connection.ok());

  gate->open();
  runtime->shutdown();  // the worker has finished the connect
  ASSERT_TRUE(signals.slots.empty()) << "a callback is registered with memory nobody owns";
  signals.emit("stop");
  EXPECT_EQ(fired->load(), 0);
}

}  // namespace
}  // namespace recorder::obs
