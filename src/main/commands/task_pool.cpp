/*
 * Runs queued tasks on a pool of threads that grows on demand and never shrinks. submit appends
 * under the mutex and starts a new worker only when there are fewer idle workers than queued tasks
 * and the limit is not reached. Each worker counts itself idle while it waits on the condition
 * variable and runs its task with the lock released. The destructor sets the stop flag and joins,
 * and workers leave only once the queue is empty, so every submitted task still runs.
 */
#include "main/commands/task_pool.h"

namespace ravlo {

// A limit of zero is raised to one, so queued tasks always have a worker.
TaskPool::TaskPool(std::size_t max_workers) : max_workers_(max_workers == 0 ? 1 : max_workers) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void TaskPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // With 0 workers, a first submit has idle 0 < queue 1 and starts one. A second submit while
    // that worker is busy starts another, up to max_workers_.
    if (idle_ < queue_.size() && workers_.size() < max_workers_) workers_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // Wakes with an empty queue only when stopping, since the predicate holds while tasks remain.
    if (queue_.empty()) return;  // stopping, nothing left
    auto task = std::move(queue_.front());
    queue_.pop_front();
    // The task runs unlocked so submit and other workers are not blocked by it.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace ravlo
