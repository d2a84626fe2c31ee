// The asynchronous task runtime: a fixed pool of worker threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace veldra_desktop::runtime {

class TaskPool {
  struct Queue;

 public:
  // Hands tasks to a pool, and may outlive it: a thread the pool does not own (a child's
  // reader) keeps one, and is refused once the workers have ended.
  class Handle {
   public:
    Handle() = default;  // refuses every task
    [[nodiscard]] bool spawn(std::function<void()> task);

   private:
    friend class TaskPool;
    explicit Handle(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
    std::shared_ptr<Queue> queue_;
  };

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
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }
  Handle handle() const { return Handle(queue_); }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    unsigned live = 0;                       // workers that still take tasks
    bool push(std::function<void()>& task);  // moves the task only when it takes it
    void work();
  };
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::vector<std::thread> threads_;
};

}  // namespace veldra_desktop::runtime
