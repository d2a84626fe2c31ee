/*
 * Checks a worker pool through the counters and flags its tasks change. These are declared outside
 * the block that owns the pool, so leaving the block is the wait for the tasks, and the checks
 * after it see final values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "runtime/task_pool.hpp"

namespace veldra_desktop::runtime {
namespace {

using namespace std::chrono_literals;

TEST(TaskPoolTest, DestructionFinishesEveryQueuedTask) {
  std::atomic<int> done{0};
  {
    TaskPool pool(3);
    // The first tasks are slow, so most of the rest are still queued at destruction.
    for (int i = 0; i < 3; ++i) {
      pool.spawn([&] {
        std::this_thread::sleep_for(20ms);
        ++done;
      });
    }
    for (int i = 0; i < 1000; ++i) pool.spawn([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 1003);
}

TEST(TaskPoolTest, TasksSpawnedDuringShutdownStillRun) {
  std::atomic<int> done{0};
  // Each task spawns the next one, mostly while the pool is already being destroyed; left runs
  // from 50 down to 1, which makes 50 runs.
  std::function<void(TaskPool&, int)> chain = [&](TaskPool& pool, int left) {
    ++done;
    if (left > 1) pool.spawn([&, left] { chain(pool, left - 1); });
  };
  {
    TaskPool pool(2);
    pool.spawn([&] { chain(pool, 50); });
  }
  EXPECT_EQ(done.load(), 50);
}

TEST(TaskPoolTest, WorkersRunTasksAtTheSameTime) {
  constexpr int WORKERS = 4;
  std::atomic<int> arrived{0};
  std::atomic<int> met{0};
  {
    TaskPool pool(WORKERS);
    for (int i = 0; i < WORKERS; ++i) {
      pool.spawn([&] {
        ++arrived;
        // Each task waits for all the others: only a pool running them together gets past.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (arrived.load() < WORKERS && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(1ms);
        }
        // With three workers, three tasks would give up at the deadline and only the fourth would
        // see all arrivals, leaving met at 1.
        if (arrived.load() == WORKERS) ++met;
      });
    }
  }
  EXPECT_EQ(met.load(), WORKERS);
}

TEST(TaskPoolTest, ZeroWorkersStillRunsTasks) {
  std::atomic<bool> ran{false};
  {
    TaskPool pool(0);
    pool.spawn([&] { ran = true; });
  }
  EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace veldra_desktop::runtime
