// Multi-producer, single-consumer channels.
//
// make_channel<T>() gives a sender (copyable: every copy is a producer) and a
// receiver. Sending never waits and fails, handing the value back, once the
// receiver is gone. Receiving can wait with a time limit and tells apart
// "nothing yet" from "every sender is gone".
//
// make_oneshot<T>() is the same channel meant for exactly one answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace common {

enum class RecvStatus { Value, Timeout, Disconnected };

namespace detail {

template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  int senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { detach(); }

  // Gives the value back when it could not be delivered.
  std::optional<T> send(T value) const {
    if (!core_) return std::optional<T>(std::move(value));
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return std::optional<T>(std::move(value));
      core_->queue.push_back(std::move(value));
    }
    core_->ready.notify_one();
    return std::nullopt;
  }

  bool connected() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    return core_->receiver_alive;
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      --core_->senders;
    }
    core_->ready.notify_all();
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    core_ = std::move(other.core_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits at most `timeout` for a value.
  RecvStatus recv_for(std::chrono::steady_clock::duration timeout, T& out) {
    return recv_until(std::chrono::steady_clock::now() + timeout, out);
  }

  RecvStatus recv_until(std::chrono::steady_clock::time_point deadline, T& out) {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait_until(lock, deadline, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return take(out);
  }

  RecvStatus try_recv(T& out) {
    std::lock_guard lock(core_->mutex);
    return take(out);
  }

  // Waits without a time limit.
  RecvStatus recv(T& out) {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return take(out);
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  RecvStatus take(T& out) {
    if (!core_->queue.empty()) {
      out = std::move(core_->queue.front());
      core_->queue.pop_front();
      return RecvStatus::Value;
    }
    return core_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout;
  }

  void close() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    core_->queue.clear();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_oneshot() {
  return make_channel<T>();
}

}  // namespace common
