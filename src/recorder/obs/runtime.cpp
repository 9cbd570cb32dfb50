/*
 * Runs every libobs call on one worker thread fed by a bounded job queue, and formats the error
 * texts callers receive. Runtime::start spawns the worker and waits until it has stored its thread
 * id, so on_worker() is right from the start. run_worker pops jobs until the queue is closed and
 * empty; a job that throws marks the runtime Panicked and drops all pending jobs. shutdown queues
 * a last control job that may call obs_shutdown and then closes the queue, then joins the worker;
 * the adopt_* helpers pair raw libobs pointers with their release call.
 */
#include "recorder/obs/runtime.h"

#include <fmt/format.h>

#include <exception>
#include <future>

#include "common/log/log.h"
#include "platform/platform.h"

namespace recorder::obs {

std::string queue_full_error() {
  return fmt::format("OBS runtime queue is full (capacity: {}). Batch work or retry later.", kQueueCapacity);
}
std::string channel_error() {
  return fmt::format("Runtime channel error: {}", "OBS actor is shutting down or stopped");
}
std::string panicked_error() { return "The OBS actor panicked and has been shut down."; }
std::string runtime_mismatch_error() { return "The operation mixed objects owned by different OBS runtimes."; }
std::string blocking_on_worker_error() {
  return "A blocking operation cannot wait for an OBS callback from the OBS actor thread.";
}
std::string null_pointer_error(std::string_view detail) {
  return fmt::format(
      "The function returned a null pointer, often indicating an error with creating the object of the requested "
      "pointer. Details: {}",
      detail.empty() ? std::string_view("none") : detail);
}
std::string signal_timeout_error(long long timeout_ms, std::string_view operation) {
  return fmt::format(
      "Timed out after {} ms waiting for OBS operation '{}'. The native operation was not cancelled and may still "
      "complete; re-query output state before retrying or releasing resources.",
      timeout_ms, operation);
}

std::string call_timeout_error(long long timeout_ms) {
  return fmt::format("Timed out after {} ms waiting for the OBS actor to run a call; the call was abandoned.",
                     timeout_ms);
}

// Removes every NUL byte, not only a trailing one: "a\0b" becomes "ab", so the result's c_str()
// reads the whole text.
std::string obs_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\0') out.push_back(c);
  }
  return out;
}

namespace detail {

// A closed queue answers Closed before capacity is checked; at kQueueCapacity jobs it answers Full
// and the job is not kept.
PushOutcome WorkQueue::try_push(Job job) {
  std::lock_guard lock(mutex_);
  if (closed_) return PushOutcome::Closed;
  if (jobs_.size() >= kQueueCapacity) return PushOutcome::Full;
  jobs_.push_back(std::move(job));
  has_work_.notify_one();
  return PushOutcome::Queued;
}

// Control jobs ignore the capacity, so cleanup and the shutdown job get in even when the queue is
// full; only a closed queue turns them away.
bool WorkQueue::push_control(Job job) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  jobs_.push_back(std::move(job));
  has_work_.notify_one();
  return true;
}

std::optional<Job> WorkQueue::pop() {
  std::unique_lock lock(mutex_);
  // After close the queue still hands out the jobs already in it, so the shutdown job's
  // predecessors run; nullopt comes only when it is both closed and empty.
  has_work_.wait(lock, [&] { return !jobs_.empty() || closed_; });
  if (jobs_.empty()) return std::nullopt;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  has_room_.notify_one();
  return job;
}

std::size_t WorkQueue::size() {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void WorkQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  has_work_.notify_all();
  has_room_.notify_all();
}

void WorkQueue::close_and_drop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    // closed_ is set under the same lock as the swap, so no push can land after the jobs were
    // taken.
    closed_ = true;
    dropped.swap(jobs_);
    has_work_.notify_all();
    has_room_.notify_all();
  }
  // Dropping the jobs answers their callers; done outside the lock.
  dropped.clear();
}

}  // namespace detail

Runtime::Runtime(std::shared_ptr<const ObsApi> api)
    : api_(std::move(api)), queue_(std::make_shared<detail::WorkQueue>()) {}

RuntimePtr Runtime::start(std::shared_ptr<const ObsApi> api) {
  RuntimePtr runtime(new Runtime(std::move(api)));
  std::promise<void> started;
  auto ready = started.get_future();
  // start blocks on `ready` until the worker has stored worker_id_; that keeps `started`, captured
  // by reference, alive while the lambda uses it.
  runtime->worker_ = std::thread([raw = runtime.get(), &started] {
    raw->worker_id_ = std::this_thread::get_id();
    started.set_value();
    raw->run_worker();
  });
  ready.wait();
  return runtime;
}

Runtime::~Runtime() { shutdown(); }

void Runtime::run_worker() {
  // The worker holds its own shared_ptr to the queue for as long as it loops.
  auto queue = queue_;
  while (auto job = queue->pop()) {
    try {
      (*job)();
      // The descriptor sweep follows each job that returns normally; a throwing job skips it and
      // ends the worker.
      after_native_call();
    } catch (...) {
      state_ = State::Panicked;
      common::log_error(kLogTarget, "OBS actor command panicked; rejecting pending work and shutting down safely");
      // The failed job is destroyed first, then every pending job is dropped and the queue refuses
      // new ones.
      job.reset();
      queue->close_and_drop();
      return;
    }
  }
}

std::string Runtime::note_timeout(std::chrono::milliseconds timeout) {
  std::string text = call_timeout_error(timeout.count());
  std::lock_guard lock(timeout_mutex_);
  // Only the first timeout text is kept and logged; each call still sets timed_out_ and returns
  // its own text, so two 500 ms timeouts log once.
  if (!first_timeout_) {
    first_timeout_ = text;
    common::log_error(kLogTarget, text);
  }
  timed_out_ = true;
  return text;
}

std::optional<std::string> Runtime::first_timeout() const {
  std::lock_guard lock(timeout_mutex_);
  return first_timeout_;
}

void Runtime::after_native_call() {
  // libobs opens descriptors without close-on-exec (the muxer's pipe among
  // them): any process started later, a web view's or a file manager's,
  // would hold them open. Every libobs call runs on this thread, so sweeping
  // after each call leaves nothing behind.
  platform::close_on_exec_all_descriptors();
}

std::string Runtime::closed_error() const {
  return state_.load() == State::Panicked ? panicked_error() : channel_error();
}

void Runtime::defer_cleanup(std::function<void()> cleanup) {
  // On the worker the cleanup runs at once; elsewhere it goes in as a control job, past the
  // capacity limit. Once the runtime has panicked or the queue is closed, the cleanup does not run
  // and only a log line is written.
  if (on_worker()) {
    cleanup();
    return;
  }
  if (state_.load() == State::Panicked || !queue_->push_control(std::move(cleanup))) {
    common::log_error(kLogTarget, "OBS actor stopped before deferred native cleanup could be queued");
  }
}

void Runtime::shutdown() {
  std::lock_guard lock(shutdown_mutex_);
  // A second call returns at once, so the destructor after an explicit shutdown does nothing.
  if (shut_down_) return;
  shut_down_ = true;
  State expected = State::Running;
  // Only Running becomes Stopping; a Panicked state stays as it is.
  state_.compare_exchange_strong(expected, State::Stopping);
  auto api = api_;
  auto queue = queue_;
  bool end_libobs = libobs_started_.load();
  // When leaked_objects_ is set, obs_shutdown is skipped even though libobs was started, and the
  // log line says so.
  if (end_libobs && leaked_objects_.load()) {
    end_libobs = false;
    common::log_error(kLogTarget, "有未停下的录制输出：不结束 libobs，它会一直等该输出停止");
  }
  // The job holds copies of api and queue, not the Runtime. After a panic the queue is closed
  // already, this push fails and the worker has returned, so the join below finds it ended.
  queue_->push_control([api, queue, end_libobs] {
    if (end_libobs) api->obs_shutdown();
    queue->close();
  });
  if (!worker_.joinable()) return;
  // When shutdown runs on the worker itself, joining would mean the thread waiting on itself,
  // which std::thread reports as an error, so the thread is detached; the closing job then runs
  // after the current one.
  if (on_worker()) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

// Each adopt_* ties a raw pointer to its runtime and to the libobs release call of that object
// kind, which the handle's deleter receives along with the function table.
DataHandle adopt_data(const RuntimePtr& runtime, obs_data_t* data) {
  return DataHandle(runtime, data, [](const ObsApi& api, obs_data_t* d) { api.obs_data_release(d); });
}
SourceHandle adopt_source(const RuntimePtr& runtime, obs_source_t* source) {
  return SourceHandle(runtime, source, [](const ObsApi& api, obs_source_t* s) { api.obs_source_release(s); });
}
EncoderHandle adopt_encoder(const RuntimePtr& runtime, obs_encoder_t* encoder) {
  return EncoderHandle(runtime, encoder, [](const ObsApi& api, obs_encoder_t* e) { api.obs_encoder_release(e); });
}
OutputHandle adopt_output(const RuntimePtr& runtime, obs_output_t* output) {
  return OutputHandle(runtime, output, [](const ObsApi& api, obs_output_t* o) { api.obs_output_release(o); });
}

}  // namespace recorder::obs
