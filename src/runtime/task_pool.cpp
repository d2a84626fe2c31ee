#include "runtime/task_pool.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace veldra_desktop::runtime {

TaskPool::TaskPool(unsigned workers) {
  // A pool without workers would queue tasks forever.
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  live_ = workers;
  try {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

// Must not run on one of the pool's own workers (it joins them).
TaskPool::~TaskPool() {
  shutdown();
}

void TaskPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool TaskPool::spawn(std::function<void()> task) {
  return push(task);
}

void TaskPool::spawn_or_run(std::function<void()> task) {
  if (!push(task)) task();
}

bool TaskPool::push(std::function<void()>& task) {
  {
    std::lock_guard lock(mutex_);
    // A worker leaves only under this lock with the queue empty: while one is left, it
    // still finds what is queued now.
    if (live_ == 0) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // When stopping, keep going until the queue is empty: queued tasks still run, and so
      // do tasks they spawn.
      if (queue_.empty()) {
        --live_;
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace veldra_desktop::runtime
