#include "support/shell_fixture.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/state.hpp"
#include "runtime/process.hpp"
#include "update/update_checks.hpp"
#include "update/update_threads.hpp"

namespace veldra_test {
namespace fs = std::filesystem;
using namespace veldra_desktop;

// The path goes between the quotes unescaped, so this suits paths without quotes or backslashes.
std::string open_hook(const fs::path& path) {
  return "window.__veldraOpen && window.__veldraOpen(\"" + path.string() + "\")";
}

ShellTest::ShellTest() {
  use_data_home(root_ / "data");
  unsetenv("VELDRA_PERF");
  fs::create_directories(root_ / "bin");
  fs::create_directories(root_ / "resources");
  fresh_runtime();
  ctx_ = std::make_unique<AppContext>(build_app_config(splash_assets()));
}

void ShellTest::fresh_runtime(std::unique_ptr<runtime::TimerClock> clock) {
  rt_ = std::make_unique<runtime::MockRuntime>(std::move(clock));
  rt_->set_executable_dir(root_ / "bin");
  rt_->set_resource_dir(root_ / "resources");
}

void ShellTest::finish_start() {
  // The exit path kills the engines the entries still hold; the output tasks of those
  // engines still run on the runtime's pool, which must finish before the App goes.
  if (app_ && rt_ && !rt_->loop_ended()) {
    rt_->request_exit(std::nullopt);
    rt_->pump();
  }
  wait_for_no_children(std::chrono::seconds(5));
  // As the program ends after its loop; update checks started during the test may take long.
  if (app_ && rt_) {
    EXPECT_TRUE(end_app(*app_, std::chrono::seconds(60))) << "an update check never ended";
  }
  rt_.reset();
  app_.reset();
}

void ShellTest::end_start() {
  finish_start();
  fresh_runtime();
}

ShellTest::~ShellTest() {
  finish_start();
}

bool wait_for_no_children(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    bool any = false;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
      if (!read_file(task.path() / "children").empty()) any = true;
    }
    // The children's readers still hand their last events to the pool.
    if (!any && runtime::output_readers_running() == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ShellTest::update_threads_end(std::chrono::milliseconds timeout, unsigned at_most) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ended = rt_->pump_until(
      [&] {
        return wait_for_update_threads(app_->update_work, std::chrono::milliseconds(0), at_most);
      },
      timeout);
  if (!ended) {
    // The loop ended first: the threads' calls fail now instead of waiting for it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    ended = wait_for_update_threads(app_->update_work, std::max(left, std::chrono::milliseconds(0)),
                                    at_most);
  }
  rt_->pump();
  return ended;
}

bool ShellTest::pool_settles(std::chrono::milliseconds timeout) {
  // One task per worker, each held until all are running: then no worker runs anything
  // handed over before them. The tasks queued earlier may need the loop, so it is pumped.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    unsigned arrived = 0;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  const unsigned workers = rt_->pool().workers();
  for (unsigned i = 0; i < workers; ++i) {
    rt_->spawn([gate] {
      std::unique_lock lock(gate->mutex);
      ++gate->arrived;
      gate->cv.notify_all();
      gate->cv.wait(lock, [&] { return gate->open; });
    });
  }
  const bool settled = rt_->pump_until(
      [&] {
        std::lock_guard lock(gate->mutex);
        return gate->arrived == workers;
      },
      timeout);
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->cv.notify_all();
  rt_->pump();
  return settled;
}

fs::path ShellTest::data_dir() const {
  return root_ / "data" / ctx_->config.identifier;
}

void ShellTest::install_ui() {
  write_file(root_ / "resources" / "ui" / "mac.dc.html", "<!doctype html>");
}

void ShellTest::install_engine_script(const std::string& body) {
  fs::path p = root_ / "bin" / "veldra";
  write_file(p, "#!/bin/sh\n" + body + "\n");
  chmod(p.c_str(), 0755);
}

void ShellTest::install_real_engine() {
  fs::copy_file(fs::path(VELDRA_BIN_DIR) / "veldra", root_ / "bin" / "veldra",
                fs::copy_options::overwrite_existing);
  fs::create_directories(root_ / "resources" / "ui");
  fs::copy(fs::path(VELDRA_SOURCE_DIR) / "ui", root_ / "resources" / "ui",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

runtime::ManualClock& ShellTest::use_manual_clock() {
  auto clock = std::make_unique<runtime::ManualClock>();
  // The reference is taken before the move; the runtime owns the clock, so it is valid only until
  // that runtime is replaced. Settings made on the earlier runtime are lost here.
  auto& ref = *clock;
  fresh_runtime(std::move(clock));
  return ref;
}

Status ShellTest::start(std::vector<std::string> args) {
  app_ = std::unique_ptr<App>(new App{*rt_, *ctx_, std::move(args), {}, updates_});
  install_app(*app_);
  return rt_->start();
}

bool ShellTest::exit_waits_for_syncs_of(const std::function<void()>& write) {
  std::promise<void> begun, handled;
  std::shared_future<void> exit_begun = begun.get_future().share();
  std::shared_future<void> exit_handled = handled.get_future().share();
  std::atomic<bool> synced{false};
  bool synced_when_exit_ended = false;
  auto original = rt().hooks().on_run_event;
  rt().hooks().on_run_event = [&, original](const runtime::RunEvent& e) {
    if (e.kind != runtime::RunEvent::Kind::Exit) return original(e);
    begun.set_value();
    original(e);
    synced_when_exit_ended = synced.load();
    handled.set_value();
  };
  // Held past the end of an exit that does not wait for it. An exit that waits holds it until
  // it gives up on the end of the exit, which the verdict does not depend on.
  app().data_flush.set_sync([&](const fs::path&) {
    exit_begun.wait_for(std::chrono::seconds(60));
    exit_handled.wait_for(std::chrono::milliseconds(200));
    synced = true;
  });
  write();
  rt().request_exit(std::nullopt);
  rt().pump();
  return synced_when_exit_ended;
}

}  // namespace veldra_test
