/*
 * Keeps a count of the running update threads under one mutex, raised before a thread starts and
 * lowered once its body has returned. Each end wakes the waiters, which test the count again.
 */
#include "update/update_threads.hpp"

#include <condition_variable>
#include <mutex>

#include "runtime/runtime.hpp"

namespace veldra_desktop {
namespace {

struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  unsigned count = 0;
};

Running& running() {
  static Running* const r = new Running;  // threads may still end while the process does
  return *r;
}

}  // namespace

void spawn_update_thread(std::function<void()> body) {
  Running& r = running();
  {
    // Counted before the thread exists, so a wait begun right after this call already includes it.
    std::lock_guard lock(r.mutex);
    ++r.count;
  }
  runtime::spawn_thread([&r, body = std::move(body)] {
    body();
    std::lock_guard lock(r.mutex);
    --r.count;
    r.ended.notify_all();
  });
}

bool wait_for_update_threads(std::chrono::milliseconds timeout, unsigned at_most) {
  Running& r = running();
  std::unique_lock lock(r.mutex);
  return r.ended.wait_for(lock, timeout, [&] { return r.count <= at_most; });
}

}  // namespace veldra_desktop
