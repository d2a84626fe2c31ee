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

  // True when a worker will run the task; false when every worker has ended (the task is
  // not run, and the caller must see to it).
  [[nodiscard]] bool spawn(std::function<void()> task);
  // Hands the task to a worker, or runs it here once every worker has ended: it always runs.
  void spawn_or_run(std::function<void()> task);
  // Runs what is queued (and what that spawns), then joins the workers; spawns after the
  // last worker ended are refused. Idempotent; the destructor calls it.
  void shutdown();

 private:
  bool push(std::function<void()>& task);  // moves the task only when it takes it
  void work();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  unsigned live_ = 0;  // workers that still take tasks
  std::vector<std::thread> threads_;
};

}  // namespace veldra_desktop::runtime
