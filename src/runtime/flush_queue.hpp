// Syncs to disk that nobody waits for: a file already replaced whole (replace_file) is
// synced on the task pool afterwards, then the old content it kept aside is removed. One
// batch runs at a time; a replacement asked for while a batch runs goes into the next, so
// every replacement is followed by a sync of its file that began after it.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "runtime/atomic_file.hpp"
#include "runtime/task_pool.hpp"

namespace veldra_desktop::runtime {

class FlushQueue {
 public:
  using Sync = std::function<void(const std::filesystem::path&)>;

  explicit FlushQueue(TaskPool& pool);
  ~FlushQueue();  // waits for what was asked for
  FlushQueue(const FlushQueue&) = delete;
  FlushQueue& operator=(const FlushQueue&) = delete;

  // Never waits for the disk; once the pool has ended, the batch runs here.
  void request(Replacement replacement);
  // Returns once everything asked for so far has run.
  void wait_idle();
  // How a file is synced from now on; flush_to_disk until then.
  void set_sync(Sync sync);

 private:
  void drain();

  TaskPool& pool_;
  std::mutex mutex_;  // taken alone
  std::condition_variable idle_;
  Sync sync_;
  std::vector<Replacement> pending_;
  bool running_ = false;
};

}  // namespace veldra_desktop::runtime
