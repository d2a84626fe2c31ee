// The asynchronous task runtime: a fixed pool of worker threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veldra_desktop::runtime {

class TaskPool {
 public:
  explicit TaskPool(unsigned workers);
  ~TaskPool();  // finishes queued tasks, then joins
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // False when the pool has ended and the task was dropped.
  bool spawn(std::function<void()> task);
  // Runs what is queued (and what that spawns), then joins the workers; later spawns are
  // dropped. Idempotent; the destructor calls it.
  void shutdown();
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool joined_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace veldra_desktop::runtime
