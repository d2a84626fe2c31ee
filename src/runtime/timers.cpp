/*
 * Runs delayed and periodic tasks on one thread. Scheduling stores an entry by id and a (due, id)
 * pair in an ordered set; the thread takes the earliest pair, waits on the clock until it is due
 * and runs the task with the lock released. This state lives in a TimerCore shared with the
 * handles and the clock's wake function, so it can outlast Timers. One mutex guards it, and a
 * second one orders the callers that join the thread.
 */
#include "runtime/timers.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>
#include <vector>

namespace veldra_desktop::runtime {

struct TimerCore {
  struct Entry {
    TimerClock::time_point due;
    std::chrono::milliseconds period{0};  // zero: one-shot
    std::function<void()> task;           // moved out while it runs
    bool running = false;
    bool cancelled = false;  // a periodic task stopped while it runs
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::uint64_t, Entry> entries;                          // pending or running
  // Each pair here has an entry with the same due time, so both containers change together under
  // mutex. Ids rise, so (t, 4) runs before (t, 7).
  std::set<std::pair<TimerClock::time_point, std::uint64_t>> due;  // pending only
  std::uint64_t next_id = 1;
  bool stopping = false;
  bool drop = false;
  // Set by work() under mutex; lets shutdown() recognise a call made from inside a task.
  std::thread::id timer_thread;
};

namespace {

class SteadyClock final : public TimerClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            const time_point* deadline) override {
    if (deadline) {
      cv.wait_until(lock, *deadline);
    } else {
      cv.wait(lock);
    }
  }
};

}  // namespace

TimerClock::time_point ManualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       const time_point*) {
  // The deadline is ignored because real time says nothing about this clock; work() compares with
  // now() again after each wake-up.
  cv.wait(lock);  // advance() notifies
}

void ManualClock::attach(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void ManualClock::advance(std::chrono::milliseconds by) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    wake = wake_;
  }
  // Outside our lock: the timer thread reads now() under its own.
  if (wake) wake();
}

bool TimerHandle::cancel() {
  if (!core_) return false;
  // Declared before the guard, so destroyed after it: a captured object whose destructor calls
  // into the same Timers would otherwise lock the mutex twice.
  std::function<void()> task;  // destroyed outside the lock
  std::lock_guard lock(core_->mutex);
  auto it = core_->entries.find(id_);
  if (it == core_->entries.end()) return false;
  TimerCore::Entry& entry = it->second;
  if (entry.running) {
    if (entry.period.count() == 0 || entry.cancelled) return false;
    // The entry is left for work() to erase once the run returns.
    entry.cancelled = true;
    return true;
  }
  core_->due.erase({entry.due, id_});
  task = std::move(entry.task);
  core_->entries.erase(it);
  return true;
}

Timers::Timers() : Timers(std::make_unique<SteadyClock>()) {}

Timers::Timers(std::unique_ptr<TimerClock> clock)
    : clock_(clock ? std::move(clock) : std::make_unique<SteadyClock>()),
      core_(std::make_shared<TimerCore>()) {
  // Captures the core, not this, so the function does not depend on the lifetime of Timers. Taking
  // the mutex keeps a wake-up from falling between the timer thread's look at now() and its wait.
  clock_->attach([core = core_] {
    std::lock_guard lock(core->mutex);
    core->cv.notify_all();
  });
  try {
    thread_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

Timers::~Timers() {
  shutdown(ShutdownMode::DropPending);
  std::lock_guard lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

TimerHandle Timers::after(std::chrono::milliseconds delay, std::function<void()> task) {
  return schedule(delay, std::chrono::milliseconds(0), std::move(task));
}

TimerHandle Timers::every(std::chrono::milliseconds period, std::function<void()> task) {
  if (period < std::chrono::milliseconds(1)) period = std::chrono::milliseconds(1);
  return schedule(period, period, std::move(task));
}

TimerHandle Timers::schedule(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                             std::function<void()> task) {
  if (delay.count() < 0) delay = std::chrono::milliseconds(0);
  std::unique_lock lock(core_->mutex);
  if (core_->stopping || !task) {
    lock.unlock();
    return {};  // the task goes here, outside the lock
  }
  const std::uint64_t id = core_->next_id++;
  const TimerClock::time_point due = clock_->now() + delay;
  core_->entries.emplace(id, TimerCore::Entry{due, period, std::move(task)});
  // With (100 ms, id 3) pending, a new (100 ms, id 4) is not first and wakes nobody; one due at 50
  // ms is, and does.
  const bool first = core_->due.empty() || *core_->due.begin() > std::pair{due, id};
  core_->due.emplace(due, id);
  // Only a new earliest task changes what the timer thread waits for.
  if (first) core_->cv.notify_all();
  return TimerHandle(core_, id);
}

void Timers::shutdown(ShutdownMode mode) {
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->stopping) {
      core_->stopping = true;
      core_->drop = mode == ShutdownMode::DropPending;
      core_->cv.notify_all();
    }
    if (core_->timer_thread == std::this_thread::get_id()) return;  // a task: no self-join
  }
  // Concurrent callers queue here: the first joins, the others then find nothing joinable. The
  // core mutex cannot serve for this, as the timer thread needs it to finish.
  std::lock_guard lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

std::size_t Timers::pending() const {
  std::lock_guard lock(core_->mutex);
  return core_->due.size();
}

void Timers::work() {
  TimerCore& core = *core_;
  std::unique_lock lock(core.mutex);
  core.timer_thread = std::this_thread::get_id();
  for (;;) {
    if (core.stopping && (core.drop || core.due.empty())) break;
    if (core.due.empty()) {
      clock_->wait(lock, core.cv, nullptr);
      continue;
    }
    // A copy, not a reference: during the wait below the lock is released, and cancel() may erase
    // the set's element while the deadline is still in use.
    const auto [due, id] = *core.due.begin();
    TimerCore::Entry& entry = core.entries.at(id);
    // Once stopping, due times no longer count: what is left is taken at once, in order.
    if (!core.stopping && due > clock_->now()) {
      clock_->wait(lock, core.cv, &due);
      continue;
    }
    core.due.erase(core.due.begin());
    std::function<void()> task = std::move(entry.task);
    if (core.stopping && entry.period.count() != 0) {
      core.entries.erase(id);
      lock.unlock();
      task = nullptr;
      lock.lock();
      continue;
    }
    entry.running = true;
    lock.unlock();
    task();
    lock.lock();
    // The entry stays in the map while it runs: only this thread removes running entries.
    TimerCore::Entry& ran = core.entries.at(id);
    if (ran.period.count() != 0 && !ran.cancelled && !core.stopping) {
      ran.running = false;
      ran.task = std::move(task);
      // Counted from the end of the run, so missed periods are not made up: with a period of 100
      // ms, a run from 100 to 130 is followed by one at 230.
      ran.due = clock_->now() + ran.period;
      core.due.emplace(ran.due, id);
      continue;
    }
    core.entries.erase(id);
    lock.unlock();
    task = nullptr;  // what the task holds goes outside the lock
    lock.lock();
  }
  // Dropped: release what the pending tasks hold, outside the lock.
  std::map<std::uint64_t, TimerCore::Entry> left;
  // With the entries gone, a later cancel() finds nothing and gives false.
  left.swap(core.entries);
  core.due.clear();
  lock.unlock();
  left.clear();
}

}  // namespace veldra_desktop::runtime
