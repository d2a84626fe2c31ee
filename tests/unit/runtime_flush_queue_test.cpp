#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/flush_queue.hpp"
#include "support/temp_dir.hpp"

namespace veldra_desktop::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using veldra_test::TempDir;
using veldra_test::write_file;

// A replacement of file whose old content is still linked aside.
Replacement replaced(const TempDir& dir, const std::string& file, const std::string& old) {
  write_file(dir / old, "old");
  return {dir / file, dir / old};
}

TEST(FlushQueue, EveryReplacementGetsASyncThatBeganAfterIt) {
  TempDir dir;
  TaskPool pool(4);
  FlushQueue queue(pool);
  std::mutex mutex;
  std::vector<fs::path> synced;
  std::vector<bool> old_there;  // the first old content, at each sync
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  const auto caller = std::this_thread::get_id();
  bool on_caller = false;
  queue.set_sync([&](const fs::path& file) {
    const int now = ++running;
    most = std::max(most.load(), now);
    bool first = false;
    {
      std::lock_guard lock(mutex);
      first = synced.empty();
      synced.push_back(file);
      old_there.push_back(fs::exists(dir / "old-1"));
    }
    // The caller never waits for a sync: the first one is held until the test lets it go.
    if (first) {
      on_caller = std::this_thread::get_id() == caller;
      started.set_value();
      if (!on_caller) released.wait_for(60s);
    }
    --running;
  });

  queue.request(replaced(dir, "a.json", "old-1"));
  ASSERT_EQ(started.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(on_caller) << "the caller waited for the disk";
  // Asked for while a.json's sync runs: that sync may have read the file before these.
  queue.request(replaced(dir, "a.json", "old-2"));
  queue.request(replaced(dir, "b.json", "old-3"));
  queue.request(replaced(dir, "a.json", "old-4"));
  EXPECT_TRUE(fs::exists(dir / "old-1")) << "removed before its file was synced";
  release.set_value();
  queue.wait_idle();

  EXPECT_EQ(synced, (std::vector<fs::path>{dir / "a.json", dir / "a.json", dir / "b.json"}));
  EXPECT_EQ(old_there.front(), true);
  EXPECT_EQ(most.load(), 1) << "two syncs ran at once";
  for (const char* old : {"old-1", "old-2", "old-3", "old-4"})
    EXPECT_FALSE(fs::exists(dir / old)) << old;
}

TEST(FlushQueue, OnceThePoolHasEndedTheCallerSyncs) {
  TempDir dir;
  TaskPool pool(1);
  pool.shutdown();
  FlushQueue queue(pool);
  std::vector<fs::path> synced;
  queue.set_sync([&](const fs::path& file) { synced.push_back(file); });
  queue.request(replaced(dir, "a.json", "old"));
  EXPECT_EQ(synced, std::vector<fs::path>{dir / "a.json"});
  EXPECT_FALSE(fs::exists(dir / "old"));
}

}  // namespace
}  // namespace veldra_desktop::runtime
