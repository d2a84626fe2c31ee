#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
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
      EXPECT_TRUE(pool.spawn([&] {
        std::this_thread::sleep_for(20ms);
        ++done;
      }));
    }
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(pool.spawn([&] { ++done; }));
  }
  EXPECT_EQ(done.load(), 1003);
}

TEST(TaskPoolTest, TasksSpawnedDuringShutdownStillRun) {
  std::atomic<int> done{0};
  std::function<void(TaskPool&, int)> chain = [&](TaskPool& pool, int left) {
    ++done;
    if (left > 1) {
      EXPECT_TRUE(pool.spawn([&, left] { chain(pool, left - 1); }));
    }
  };
  {
    TaskPool pool(2);
    EXPECT_TRUE(pool.spawn([&] { chain(pool, 50); }));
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
      EXPECT_TRUE(pool.spawn([&] {
        ++arrived;
        // Each task waits for all the others: only a pool running them together gets past.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (arrived.load() < WORKERS && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(1ms);
        }
        if (arrived.load() == WORKERS) ++met;
      }));
    }
  }
  EXPECT_EQ(met.load(), WORKERS);
}

TEST(TaskPoolTest, ZeroWorkersStillRunsTasks) {
  std::atomic<bool> ran{false};
  {
    TaskPool pool(0);
    EXPECT_TRUE(pool.spawn([&] { ran = true; }));
  }
  EXPECT_TRUE(ran.load());
}

// Hands a task to the pool from its only worker after that worker has left the queue for
// good, while shutdown() still joins it: the moment a task used to be queued for no one.
struct LateSpawn {
  TaskPool* pool = nullptr;
  std::atomic<bool>* ran = nullptr;
  std::function<void(TaskPool&, std::function<void()>)> hand;
  ~LateSpawn() {
    if (pool) hand(*pool, [ran = ran] { *ran = true; });
  }
};
thread_local LateSpawn late_spawn;

TEST(TaskPoolTest, ATaskHandedInWhileThePoolEndsRunsOrIsRefused) {
  struct Case {
    const char* when;
    bool after_shutdown;  // else from the last worker as it ends
    bool or_run;          // spawn_or_run instead of spawn
  };
  const Case cases[] = {
      {"last worker ending, spawn", false, false},
      {"last worker ending, spawn_or_run", false, true},
      {"after shutdown, spawn", true, false},
      {"after shutdown, spawn_or_run", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    std::atomic<bool> ran{false};
    std::optional<bool> accepted;
    auto hand = [&](TaskPool& pool, std::function<void()> task) {
      if (c.or_run) {
        pool.spawn_or_run(std::move(task));
        accepted = true;
      } else {
        accepted = pool.spawn(std::move(task));
      }
    };
    TaskPool pool(1);
    if (c.after_shutdown) {
      pool.shutdown();
      hand(pool, [&] { ran = true; });
    } else {
      EXPECT_TRUE(pool.spawn([&] {
        late_spawn.pool = &pool;
        late_spawn.ran = &ran;
        late_spawn.hand = hand;
      }));
      pool.shutdown();
    }
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(*accepted, ran.load()) << "a task taken is run, one refused is not";
    if (c.or_run) {
      EXPECT_TRUE(ran.load());
    }
  }
}

}  // namespace
}  // namespace veldra_desktop::runtime
