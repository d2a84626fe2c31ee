/*
 * Collects replacements in pending_ and lets a single drain loop sync and clean them up in
 * batches. The running_ flag, guarded by mutex_, says whether such a loop exists, and the
 * destructor waits for it to drop.
 */
#include "runtime/flush_queue.hpp"

#include <algorithm>

namespace veldra_desktop::runtime {

FlushQueue::FlushQueue(TaskPool& pool)
    : pool_(pool), sync_([](const std::filesystem::path& file) { (void)flush_to_disk(file); }) {}

FlushQueue::~FlushQueue() {
  wait_idle();
}

void FlushQueue::request(Replacement replacement) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(replacement));
    // The active drain looks at pending_ again before it stops, so it will pick this one up.
    if (running_) return;
    running_ = true;
  }
  if (!pool_.spawn([this] { drain(); })) drain();
}

void FlushQueue::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !running_; });
}

void FlushQueue::set_sync(Sync sync) {
  std::lock_guard lock(mutex_);
  sync_ = std::move(sync);
}

void FlushQueue::drain() {
  for (;;) {
    std::vector<Replacement> batch;
    Sync sync;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        // Cleared under the same lock as the empty check, so no request can slip in between and be
        // left without a drain.
        running_ = false;
        idle_.notify_all();
        return;
      }
      batch.swap(pending_);
      // Copied so the sync runs unlocked and requests need not wait for the disk.
      sync = sync_;
    }
    // One sync covers every replacement of a file made before it began.
    std::vector<std::filesystem::path> synced;
    for (const Replacement& r : batch) {
      if (std::find(synced.begin(), synced.end(), r.file) != synced.end()) continue;
      sync(r.file);
      synced.push_back(r.file);
    }
    for (const Replacement& r : batch) remove_old(r);
  }
}

}  // namespace veldra_desktop::runtime
