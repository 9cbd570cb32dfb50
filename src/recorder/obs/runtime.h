// The libobs worker thread. libobs is not safe to call from many threads, so
// every call runs on this one thread: a call from elsewhere is queued (at most
// kQueueCapacity waiting calls) and awaited, a call made on the worker itself
// runs at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/result.h"
#include "recorder/obs/obs_api.h"

namespace recorder::obs {

inline constexpr std::size_t kQueueCapacity = 128;
// How long a caller waits for its call's reply before giving up.
inline constexpr std::chrono::milliseconds kCallTimeout{30000};
inline constexpr const char* kLogTarget = "ravlo::obs";

// Error texts of the libobs layer.
std::string queue_full_error();
std::string channel_error();           // "Runtime channel error: OBS actor is shutting down or stopped"
std::string panicked_error();
std::string runtime_mismatch_error();
std::string blocking_on_worker_error();
std::string null_pointer_error(std::string_view detail);  // empty detail: none given
std::string signal_timeout_error(long long timeout_ms, std::string_view operation);
std::string call_timeout_error(long long timeout_ms);

// libobs takes C strings: NULs inside a text would cut it short.
std::string obs_text(std::string_view text);

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<common::Result<T>> : std::true_type {};

namespace detail {

using Job = std::function<void()>;

enum class PushOutcome { Queued, Full, Closed };

class WorkQueue {
 public:
  PushOutcome try_push(Job job);
  bool push_control(Job job);  // ignores the capacity; false once closed
  std::optional<Job> pop();
  void close();
  void close_and_drop();
  std::size_t size();

 private:
  std::mutex mutex_;
  std::condition_variable has_work_;
  std::condition_variable has_room_;
  std::deque<Job> jobs_;
  bool closed_ = false;
};

// One reply slot per queued call.
template <class T>
struct Reply {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<T> value;
  bool abandoned = false;

  void set(T v) {
    std::lock_guard lock(mutex);
    value.emplace(std::move(v));
    done.notify_all();
  }
  void abandon() {
    std::lock_guard lock(mutex);
    if (!value) abandoned = true;
    done.notify_all();
  }
  // False on time-out; else the value, or none when the job was dropped.
  bool wait_for(std::chrono::milliseconds timeout, std::optional<T>& out) {
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, timeout, [&] { return value.has_value() || abandoned; })) return false;
    out = std::move(value);
    return true;
  }
};

// Answers the caller with "abandoned" when the job is dropped without running.
template <class T>
struct Completer {
  std::shared_ptr<Reply<T>> reply;
  ~Completer() {
    if (reply) reply->abandon();
  }
};

// Whether a queued call may still run: a caller that gave up cancels it.
enum class JobState { Queued, Running, Cancelled };

}  // namespace detail

class Runtime;
using RuntimePtr = std::shared_ptr<Runtime>;

class Runtime {
 public:
  enum class State { Running, Stopping, Panicked };

  // Starts the worker thread. The runtime lives as long as any handle.
  static RuntimePtr start(std::shared_ptr<const ObsApi> api);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  const ObsApi& api() const { return *api_; }
  const std::shared_ptr<const ObsApi>& api_ptr() const { return api_; }
  bool on_worker() const { return std::this_thread::get_id() == worker_id_; }
  State state() const { return state_.load(); }
  // Calls waiting in the queue (for tests and diagnostics).
  std::size_t pending_calls() const { return queue_->size(); }

  // Set once obs_startup succeeded, so the shutdown ends libobs.
  void mark_libobs_started() { libobs_started_ = true; }

  // Runs f on the worker and gives back its value. A function that itself
  // returns a common::Result gives that result (errors merged).
  template <class F>
  auto call(F&& f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      auto done = call_value([f = std::forward<F>(f)]() mutable {
        f();
        return true;
      });
      if (!done.ok()) return common::Status(common::error(done.error()));
      return common::Status{};
    } else if constexpr (IsResult<R>::value) {
      auto outer = call_value(std::forward<F>(f));
      if (!outer.ok()) return R(common::error(outer.error()));
      return std::move(outer).value();
    } else {
      return call_value(std::forward<F>(f));
    }
  }

  // Hands a cleanup of a native object to the worker: at once on the worker,
  // else queued, beyond the queue's capacity, so a stuck worker never blocks
  // the releasing thread. Dropped (and logged) once the worker is gone.
  void defer_cleanup(std::function<void()> cleanup);

  // A caller waits this long for its reply; then the call is dropped unrun
  // when the worker has not reached it, and the caller gets a time-out error.
  // A job must therefore never refer to its caller's stack.
  void set_call_timeout(std::chrono::milliseconds timeout) { call_timeout_ms_ = timeout.count(); }
  // The text of the first call that timed out: libobs is stuck, and every
  // later call fails at once with it.
  std::optional<std::string> first_timeout() const;

  // An object was left unreleased because releasing it would wait for good;
  // ending libobs would do the same, so the shutdown leaves libobs running
  // until the process ends.
  void note_leaked_object() { leaked_objects_ = true; }

  // Ends the worker: queues the libobs shutdown and waits for the thread.
  // Every later call fails with the channel error.
  void shutdown();

 private:
  explicit Runtime(std::shared_ptr<const ObsApi> api);
  void run_worker();
  std::string closed_error() const;

  template <class F>
  auto call_value(F&& f) -> common::Result<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    if (on_worker()) return T(f());
    if (state_.load() != State::Running) return common::error(closed_error());
    // Once a call went unanswered the worker is stuck: the rest fail at once.
    if (timed_out_.load()) return common::error(*first_timeout());
    auto reply = std::make_shared<detail::Reply<T>>();
    auto completer = std::make_shared<detail::Completer<T>>();
    completer->reply = reply;
    auto job_state = std::make_shared<std::atomic<detail::JobState>>(detail::JobState::Queued);
    detail::Job job = [completer, job_state, fn = std::optional<std::decay_t<F>>(std::forward<F>(f))]() mutable {
      auto expected = detail::JobState::Queued;
      if (!job_state->compare_exchange_strong(expected, detail::JobState::Running)) return;  // caller gave up
      auto result = (*fn)();
      // The handles the call took go first: its caller sees their effect.
      fn.reset();
      after_native_call();
      completer->reply->set(std::move(result));
    };
    switch (queue_->try_push(std::move(job))) {
      case detail::PushOutcome::Full:
        return common::error(queue_full_error());
      case detail::PushOutcome::Closed:
        return common::error(closed_error());
      case detail::PushOutcome::Queued:
        break;
    }
    completer.reset();
    std::optional<T> value;
    const std::chrono::milliseconds timeout(call_timeout_ms_.load());
    if (!reply->wait_for(timeout, value)) {
      auto expected = detail::JobState::Queued;
      job_state->compare_exchange_strong(expected, detail::JobState::Cancelled);
      return common::error(note_timeout(timeout));
    }
    if (!value) return common::error(closed_error());
    return std::move(*value);
  }
  std::string note_timeout(std::chrono::milliseconds timeout);
  // Runs on the worker after each call, before its caller hears back.
  static void after_native_call();

  std::shared_ptr<const ObsApi> api_;
  std::shared_ptr<detail::WorkQueue> queue_;
  std::atomic<State> state_{State::Running};
  std::atomic<bool> libobs_started_{false};
  std::atomic<bool> leaked_objects_{false};
  std::thread worker_;
  std::thread::id worker_id_;
  std::mutex shutdown_mutex_;
  bool shut_down_ = false;
  std::atomic<long long> call_timeout_ms_{kCallTimeout.count()};
  std::atomic<bool> timed_out_{false};
  mutable std::mutex timeout_mutex_;
  std::optional<std::string> first_timeout_;
};

// Handle of one native libobs object: keeps the runtime alive and releases
// the object on the worker when the last copy goes.
template <class T>
class ObsHandle {
 public:
  using Releaser = void (*)(const ObsApi&, T*);

  ObsHandle() = default;
  ObsHandle(RuntimePtr runtime, T* native, Releaser releaser)
      : holder_(native ? std::make_shared<Holder>(std::move(runtime), native, releaser) : nullptr) {}

  T* get() const { return holder_ ? holder_->native : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
  const RuntimePtr& runtime() const {
    static const RuntimePtr none;
    return holder_ ? holder_->runtime : none;
  }
  void reset() { holder_.reset(); }
  // Never releases the native object: for one whose release would block the
  // worker for good.
  void leak() {
    if (holder_) holder_->releaser = nullptr;
    holder_.reset();
  }

 private:
  struct Holder {
    Holder(RuntimePtr r, T* n, Releaser rel) : runtime(std::move(r)), native(n), releaser(rel) {}
    ~Holder() {
      if (releaser == nullptr) return;
      auto api = runtime->api_ptr();
      T* object = native;
      Releaser release = releaser;
      runtime->defer_cleanup([api, object, release] { release(*api, object); });
    }
    RuntimePtr runtime;
    T* native;
    Releaser releaser;
  };
  std::shared_ptr<Holder> holder_;
};

using DataHandle = ObsHandle<obs_data_t>;
using SourceHandle = ObsHandle<obs_source_t>;
using EncoderHandle = ObsHandle<obs_encoder_t>;
using OutputHandle = ObsHandle<obs_output_t>;

DataHandle adopt_data(const RuntimePtr& runtime, obs_data_t* data);
SourceHandle adopt_source(const RuntimePtr& runtime, obs_source_t* source);
EncoderHandle adopt_encoder(const RuntimePtr& runtime, obs_encoder_t* encoder);
OutputHandle adopt_output(const RuntimePtr& runtime, obs_output_t* output);

}  // namespace recorder::obs
