/*
 * Tests the common channel. Values from a copied sender arrive in send order. try_recv and
 * recv_for report Timeout while any sender lives, and Disconnected only once every sender is gone
 * and the queue is drained. A send after the receiver is gone hands the value back, and a oneshot
 * receiver blocked in recv_for wakes as soon as its sender drops.
 */
#include "common/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using common::RecvStatus;

TEST(Channel, DeliversInOrderFromSeveralProducers) {
  auto [tx, rx] = common::make_channel<int>();
  auto tx2 = tx;
  std::thread producer([tx2] {
    // send returns an empty optional when the value is delivered.
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(tx2.send(i).has_value());
  });
  producer.join();
  int value = -1;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(rx.try_recv(value), RecvStatus::Value);
    EXPECT_EQ(value, i);
  }
  EXPECT_EQ(rx.try_recv(value), RecvStatus::Timeout);
}

TEST(Channel, TellsTimeoutFromDisconnect) {
  auto [tx, rx] = common::make_channel<std::string>();
  std::string out;
  EXPECT_EQ(rx.recv_for(1ms, out), RecvStatus::Timeout);
  tx.send("last");
  { auto gone = std::move(tx); }
  // A value sent before the last sender dropped is still delivered.
  EXPECT_EQ(rx.recv_for(1ms, out), RecvStatus::Value);
  EXPECT_EQ(out, "last");
  EXPECT_EQ(rx.recv_for(1ms, out), RecvStatus::Disconnected);
}

TEST(Channel, SendAfterReceiverGoneHandsValueBack) {
  auto [tx, rx] = common::make_channel<std::string>();
  { auto gone = std::move(rx); }
  auto back = tx.send("choice");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, "choice");
  EXPECT_FALSE(tx.connected());
}

TEST(Channel, WaitingReceiverWakesWhenLastSenderDrops) {
  auto [tx, rx] = common::make_oneshot<int>();
  std::thread dropper([sender = std::move(tx)]() mutable { auto gone = std::move(sender); });
  int out = 0;
  EXPECT_EQ(rx.recv_for(10s, out), RecvStatus::Disconnected);
  dropper.join();
}

}  // namespace
