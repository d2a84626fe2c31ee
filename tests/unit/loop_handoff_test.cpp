/*
 * Drives a LoopHandoff with a hand-run queue in place of a real event loop, so each test decides
 * when queued work runs. The test thread claims the loop, other threads hand work over, and
 * run_all() then plays the loop's part. Claiming comes first, because until then a call runs on
 * the thread that makes it. The last test ends the loop with work still queued and checks what
 * becomes of waiters, queued work and later calls.
 */
#include "runtime/loop_handoff.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

namespace veldra_desktop::runtime {
namespace {

using namespace std::chrono_literals;

// A loop the test thread runs by hand: what the backends' primitive queues waits here.
class HandLoop {
 public:
  // The callback keeps a plain this, so the handoff must not queue work once the HandLoop is gone,
  // even if another copy of the shared pointer is still held.
  LoopHandoffPtr handoff = std::make_shared<LoopHandoff>([this](std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    queued_.notify_all();
  });

  // The predicate looks at the queue itself, so work pushed before the wait began is noticed too.
  // False means the time ran out.
  bool wait_queued(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return queued_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
  }
  size_t queued() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  void run_all() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        // The work is taken out under the lock but run after its release: work that queues more
        // would otherwise block on mutex_, which this thread already holds.
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> queue_;
};

Result<int> on_loop(LoopHandoff& loop, std::thread::id& ran_on) {
  return call_on_loop(loop, [&]() -> Result<int> {
    ran_on = std::this_thread::get_id();
    return 7;
  });
}

TEST(LoopHandoff, RunsInlineOnTheLoopThreadAndBeforeThereIsOne) {
  HandLoop loop;
  std::thread::id ran_on;
  // No loop thread yet: every caller runs its own work.
  std::thread([&] { EXPECT_EQ(*on_loop(*loop.handoff, ran_on), 7); }).join();
  EXPECT_NE(ran_on, std::this_thread::get_id());

  loop.handoff->claim();
  EXPECT_TRUE(loop.handoff->is_current());
  EXPECT_EQ(*on_loop(*loop.handoff, ran_on), 7);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  bool ran = false;
  loop.handoff->run_or_post([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(loop.queued(), 0u);
}

TEST(LoopHandoff, AnotherThreadsCallWaitsUntilTheLoopRunsIt) {
  HandLoop loop;
  loop.handoff->claim();
  std::thread::id ran_on;
  auto result = std::async(std::launch::async, [&] { return on_loop(*loop.handoff, ran_on); });
  ASSERT_TRUE(loop.wait_queued());
  // A zero timeout only polls. The worker cannot finish yet, because its work sits in the queue
  // until run_all() below.
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout) << "the caller waits";
  loop.run_all();
  Result<int> got = result.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, 7);
  EXPECT_EQ(ran_on, std::this_thread::get_id()) << "the work ran on the loop thread";
}

TEST(LoopHandoff, PostedWorkDoesNotWaitAndNeverRunsInline) {
  HandLoop loop;
  loop.handoff->claim();
  std::atomic<int> runs{0};
  std::thread([&] { loop.handoff->run_or_post([&] { ++runs; }); }).join();
  EXPECT_TRUE(loop.handoff->post([&] { ++runs; }));  // from the loop thread too
  EXPECT_EQ(runs, 0);
  // Both entries wait side by side: run_or_post() queues because its caller is not the loop
  // thread, post() queues even though its caller is.
  EXPECT_EQ(loop.queued(), 2u);
  loop.run_all();
  EXPECT_EQ(runs, 2);
}

TEST(LoopHandoff, TheEndReleasesWaitersWithTheErrorAndNothingRunsAfterIt) {
  HandLoop loop;
  loop.handoff->claim();
  std::atomic<int> runs{0};
  auto waiting = std::async(std::launch::async, [&] {
    return call_on_loop(*loop.handoff, [&]() -> Status {
      ++runs;
      return {};
    });
  });
  ASSERT_TRUE(loop.wait_queued());
  ASSERT_TRUE(loop.handoff->post([&] { ++runs; }));
  bool woken = false;
  // An enrolled callback needs no turn of the loop: end() calls it, as woken shows before
  // run_all() is reached.
  ASSERT_TRUE(loop.handoff->enroll([&] { woken = true; }));

  loop.handoff->end();
  Status released = waiting.get();
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error(), LOOP_ENDED_TEXT);
  EXPECT_TRUE(woken);
  // Entries left in the queue are still popped and called here, so runs staying 0 shows that they
  // do nothing after the end.
  loop.run_all();  // what was queued before the end
  EXPECT_EQ(runs, 0);

  // Later calls fail at once and queue nothing; the loop thread itself still runs inline.
  std::thread([&] {
    std::thread::id ran_on;
    Result<int> late = on_loop(*loop.handoff, ran_on);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), LOOP_ENDED_TEXT);
    EXPECT_FALSE(loop.handoff->post([&] { ++runs; }));
  }).join();
  EXPECT_FALSE(loop.handoff->enroll([] {}));
  EXPECT_EQ(loop.queued(), 0u);
  std::thread::id ran_on;
  EXPECT_TRUE(on_loop(*loop.handoff, ran_on));
}

}  // namespace
}  // namespace veldra_desktop::runtime
