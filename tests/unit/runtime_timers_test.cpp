/*
 * Checks one-shot and periodic tasks, cancelling and shutdown, mostly on a hand-moved clock that
 * makes due times exact. A test schedules tasks, moves time with ManualTimers::advance(), which
 * returns once the due tasks have run, and then reads what they left in a Log or an atomic. The
 * last two tests do without that clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/mock/mock_runtime.hpp"
#include "runtime/timers.hpp"

namespace veldra_desktop::runtime {
namespace {

using namespace std::chrono_literals;

// Tasks add entries on the timer thread while the test reads them, so both sides lock. entries()
// returns a copy, which can be compared after the lock is released.
class Log {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Timers on a clock that moves only when the test says so.
struct ManualTimers {
  ManualTimers() {
    auto owned = std::make_unique<ManualClock>();
    // Taken before the move, because Timers becomes the owner of the clock. The pointer is dead
    // once timers is reset.
    clock = owned.get();
    timers = std::make_unique<Timers>(std::move(owned));
  }
  // Moves the clock, then waits until every task due by then has run: a task due now runs
  // after all of them.
  void advance(std::chrono::milliseconds by) {
    clock->advance(by);
    std::promise<void> reached;
    auto future = reached.get_future();
    (void)timers->after(0ms, [&] { reached.set_value(); });
    // A failed assertion here leaves advance() only, and the calling test goes on.
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  }
  ManualClock* clock;
  std::unique_ptr<Timers> timers;
};

TEST(TimersTest, TasksRunInDueOrderAndNotBefore) {
  ManualTimers t;
  Log log;
  for (auto [delay, name] : {std::pair{30ms, "c"}, {10ms, "a1"}, {20ms, "b"}, {10ms, "a2"}}) {
    (void)t.timers->after(delay, [&log, name = std::string(name)] { log.add(name); });
  }
  t.advance(9ms);
  EXPECT_TRUE(log.entries().empty());
  // Now at 20 ms: a1 and a2, both due at 10, run in the order they were scheduled, then b; c waits
  // for 30.
  t.advance(11ms);
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"a1", "a2", "b"}));
  t.advance(100ms);
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"a1", "a2", "b", "c"}));
}

TEST(TimersTest, CancelStopsOnlyRunsStillToCome) {
  ManualTimers t;
  std::atomic<int> before{0}, ran{0}, inside{0}, periodic{0};

  TimerHandle early = t.timers->after(10ms, [&] { ++before; });
  EXPECT_EQ(t.timers->pending(), 1u);
  EXPECT_TRUE(early.cancel());
  EXPECT_FALSE(early.cancel());  // once only
  EXPECT_EQ(t.timers->pending(), 0u);

  TimerHandle done = t.timers->after(10ms, [&] { ++ran; });

  // A one-shot task cancelling itself is already running: nothing more to stop.
  std::promise<bool> own;
  auto own_result = own.get_future();
  // The task needs a handle that exists only after after() returns, so it shares a slot filled by
  // that assignment. The clock stands still until then, so the task cannot find the slot empty.
  auto self = std::make_shared<TimerHandle>();
  *self = t.timers->after(10ms, [&, self] {
    ++inside;
    own.set_value(self->cancel());
  });

  // A periodic task stopping itself on its second run: no third run.
  std::promise<bool> stop;
  auto stop_result = stop.get_future();
  auto tick = std::make_shared<TimerHandle>();
  *tick = t.timers->every(10ms, [&, tick] {
    // True here, unlike for the one-shot task above, because a periodic task still has runs to
    // come.
    if (++periodic == 2) stop.set_value(tick->cancel());
  });

  // Five steps of 10 ms would give five periodic runs without the cancel on the second.
  for (int i = 0; i < 5; ++i) t.advance(10ms);
  EXPECT_EQ(before.load(), 0);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(done.cancel());
  EXPECT_EQ(inside.load(), 1);
  EXPECT_FALSE(own_result.get());
  EXPECT_TRUE(stop_result.get());
  EXPECT_EQ(periodic.load(), 2);
  EXPECT_EQ(t.timers->pending(), 0u);
  EXPECT_FALSE(TimerHandle().cancel());
}

TEST(TimersTest, PeriodicRunsOnePeriodAfterTheLastRun) {
  ManualTimers t;
  std::atomic<int> runs{0};
  TimerHandle handle = t.timers->every(10ms, [&] { ++runs; });
  t.advance(9ms);
  EXPECT_EQ(runs.load(), 0);
  t.advance(1ms);
  EXPECT_EQ(runs.load(), 1);
  // A late wake runs it once, not once for each period missed.
  t.advance(35ms);
  // The run due at 20 ms happened at 45, and the next is counted from there: nothing at 54, the
  // third run at 55.
  EXPECT_EQ(runs.load(), 2);
  t.advance(9ms);
  EXPECT_EQ(runs.load(), 2);
  t.advance(1ms);
  EXPECT_EQ(runs.load(), 3);
  EXPECT_TRUE(handle.cancel());
  t.advance(100ms);
  EXPECT_EQ(runs.load(), 3);
}

TEST(TimersTest, ShutdownRunsOrDropsWhatIsPending) {
  struct Case {
    ShutdownMode mode;
    std::vector<std::string> expected;
  };
  // The clock never moves, so pending one-shot tasks run in due order without waiting for their
  // time. The periodic and the cancelled task run in neither mode.
  for (const Case& c :
       {Case{ShutdownMode::RunPending, {"1s", "2s", "3s"}}, Case{ShutdownMode::DropPending, {}}}) {
    ManualTimers t;
    Log log;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    for (auto [delay, name] : {std::pair{3s, "3s"}, {1s, "1s"}, {2s, "2s"}}) {
      (void)t.timers->after(delay, [&, held, name = std::string(name)] {
        log.add(name);
        // Scheduling during the shutdown schedules nothing.
        (void)t.timers->after(0ms, [&log] { log.add("late"); });
      });
    }
    (void)t.timers->every(1s, [&log, held] { log.add("periodic"); });
    TimerHandle cancelled = t.timers->after(1s, [&log, held] { log.add("cancelled"); });
    EXPECT_TRUE(cancelled.cancel());
    // From here on only the tasks hold the value, so watch expires once the last of them is
    // destroyed.
    held.reset();

    t.timers->shutdown(c.mode);
    EXPECT_EQ(log.entries(), c.expected);
    EXPECT_TRUE(watch.expired()) << "a dropped task's captures were kept";

    std::atomic<bool> ran{false};
    TimerHandle refused = t.timers->after(0ms, [&] { ran = true; });
    EXPECT_FALSE(refused.cancel());
    t.timers.reset();
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(cancelled.cancel());  // the handle outlives its timers
  }
}

TEST(TimersTest, ShutdownFromATaskDoesNotWaitForItself) {
  ManualTimers t;
  std::promise<void> returned;
  auto future = returned.get_future();
  std::atomic<bool> later{false};
  (void)t.timers->after(10ms, [&] {
    // A shutdown that waited for the running task would wait for its own caller, and the promise
    // would never be set.
    t.timers->shutdown(ShutdownMode::DropPending);
    returned.set_value();
  });
  (void)t.timers->after(20ms, [&] { later = true; });
  // Moves the clock directly: advance() would add its marker task to timers that are being shut
  // down, and a refused marker never runs.
  t.clock->advance(10ms);
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  t.timers.reset();  // joins the timer thread
  EXPECT_FALSE(later.load());
}

TEST(TimersTest, NoTaskIsLostOrRunTwiceUnderManyThreads) {
  constexpr int THREADS = 8;
  constexpr int PER_THREAD = 400;
  std::vector<std::atomic<int>> runs(THREADS * PER_THREAD);
  // char and not bool, because threads write neighbouring elements at once and vector<bool> packs
  // them into shared words.
  std::vector<char> cancelled(runs.size(), 0);
  {
    Timers timers;  // the steady clock
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < PER_THREAD; ++i) {
          // Gives every task its own index: thread 2 at step 5 has 805, with a delay of 0 ms and
          // no cancel.
          const int n = t * PER_THREAD + i;
          TimerHandle handle =
              timers.after(std::chrono::milliseconds(n % 5), [&runs, n] { ++runs[n]; });
          // With delays of 0 to 4 ms the cancel may come too late. True must then mean no run at
          // all, and false exactly one.
          if (n % 3 == 0) cancelled[n] = handle.cancel();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    timers.shutdown(ShutdownMode::RunPending);
  }
  for (std::size_t n = 0; n < runs.size(); ++n) {
    ASSERT_EQ(runs[n].load(), cancelled[n] ? 0 : 1) << "task " << n;
  }
}

TEST(TimersTest, RuntimeDropsItsPendingTimersWhenItEnds) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> ran{false};
  {
    // The timer is an hour away, so the runtime's end must neither wait for it nor run it, only
    // release what it captured.
    MockRuntime rt;
    (void)rt.timers().after(1h, [&ran, held] { ran = true; });
    held.reset();
  }
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace veldra_desktop::runtime
