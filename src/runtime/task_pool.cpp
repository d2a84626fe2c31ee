#include "runtime/task_pool.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace veldra_desktop::runtime {

TaskPool::TaskPool(unsigned workers) {
  // A pool without workers would queue tasks forever.
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  queue_->live = workers;
  try {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([q = queue_] { q->work(); });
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
    std::lock_guard lock(queue_->mutex);
    if (queue_->stopping) return;
    queue_->stopping = true;
  }
  queue_->cv.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool TaskPool::spawn(std::function<void()> task) {
  return queue_->push(task);
}

void TaskPool::spawn_or_run(std::function<void()> task) {
  if (!queue_->push(task)) task();
}

bool TaskPool::Handle::spawn(std::function<void()> task) {
  return queue_ && queue_->push(task);
}

bool TaskPool::Queue::push(std::function<void()>& task) {
  {
    std::lock_guard lock(mutex);
    // A worker leaves only under this lock with the queue empty: while one is left, it
    // still finds what is queued now.
    if (live == 0) return false;
    tasks.push_back(std::move(task));
  }
  cv.notify_one();
  return true;
}

void TaskPool::Queue::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex);
      cv.wait(lock, [this] { return stopping || !tasks.empty(); });
      // When stopping, keep going until the queue is empty: queued tasks still run, and so
      // do tasks they spawn.
      if (tasks.empty()) {
        --live;
        return;
      }
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    task();
  }
}

}  // namespace veldra_desktop::runtime
