// Our desktop webview application framework: the only way shell code reaches windows, web
// views, dialogs, processes, the cursor, monitors and the event loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/access_table.hpp"
#include "runtime/assets.hpp"
#include "runtime/bridge.hpp"
#include "runtime/dialogs.hpp"
#include "runtime/geometry_store.hpp"
#include "runtime/result.hpp"
#include "runtime/task_pool.hpp"
#include "runtime/timers.hpp"
#include "runtime/types.hpp"
#include "runtime/window.hpp"

namespace veldra_desktop::runtime {

inline constexpr int RESTART_EXIT_CODE = 2147483647;

// What the application hands the framework before the loop runs.
struct AppHooks {
  std::function<Status()> setup;  // main thread, once, when the loop is ready
  std::function<void(const RunEvent&)> on_run_event;
  std::function<void(const WindowPtr&, const WindowEvent&)> on_window_event;
  InvokeHandler on_invoke;
  // A menu command by its id, on the main thread. The GTK backend builds no menus, so only
  // the mock runtime calls it.
  std::function<void(const std::string&)> on_menu_event;
};

// Compiled-in values the framework serves or applies.
struct FrameworkContext {
  const AssetTable* assets = nullptr;
  std::span<const unsigned char> window_icon;  // 16 x 16 RGBA, not premultiplied
  const CommandAccessTable* access = nullptr;  // null: no check (tests of the bridge)
  std::string app_name;
  std::string app_version;
  // Where web views keep website data and their cache, made when missing. When either is
  // empty or cannot be made, website data lives in memory for the run only.
  std::filesystem::path website_data_dir;
  std::filesystem::path website_cache_dir;
};

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Checks a builder: a non-empty label that no live window has. Refusal -> error.
  Status validate(const WindowBuilder& builder);
  virtual Result<WindowPtr> build_window(WindowBuilder builder) = 0;
  virtual WindowPtr window(const std::string& label) = 0;
  virtual std::vector<WindowPtr> windows() = 0;

  virtual void set_theme(std::optional<Theme> theme) = 0;
  // Ends the loop: ExitRequested(code), then Exit. Safe from any thread.
  virtual void request_exit(std::optional<int> code) = 0;
  // Exit with RESTART_EXIT_CODE, then the program starts again with the same arguments.
  virtual void request_restart() = 0;

  virtual std::optional<PhysicalPosition> cursor_position() = 0;
  virtual std::optional<MonitorInfo> monitor_from_point(double x, double y) = 0;
  // The monitors present, the primary one first; empty when they cannot be read.
  virtual std::vector<MonitorInfo> monitors() = 0;

  // The asynchronous task runtime; once the pool has ended, the task runs on the caller.
  void spawn(std::function<void()> task) { pool_.spawn_or_run(std::move(task)); }
  TaskPool& pool() { return pool_; }
  // Timed work; its tasks run on the timer thread.
  Timers& timers() { return timers_; }

  virtual Dialogs& dialogs() = 0;

  void set_context(FrameworkContext context) { context_ = std::move(context); }
  const FrameworkContext& context() const { return context_; }

  void set_geometry(GeometrySettings settings);
  GeometryStore* geometry() { return geometry_.get(); }

  void set_hooks(AppHooks hooks) { hooks_ = std::move(hooks); }
  AppHooks& hooks() { return hooks_; }

  // The folder of the running executable and the resource folder (where "ui" lives).
  virtual std::filesystem::path executable_dir() = 0;
  virtual std::filesystem::path resource_dir() = 0;

  // Runs the loop with the installed hooks until exit; returns the process exit code.
  virtual int run() = 0;
  // After run(): when a restart was asked for (and setup did not fail), starts the program
  // file on disk again with the same arguments; returns only when it did not.
  virtual void restart_if_requested() = 0;

  // Ends the timers (what is pending is dropped) and then the pool (what is queued runs);
  // later spawns run on their caller. Idempotent; backends' destructors call it first, as
  // timer and pool tasks may still use the backend.
  void end_tasks() {
    timers_.shutdown(ShutdownMode::DropPending);
    pool_.shutdown();
  }

  // For backends, on the main thread. A window event reaches the application, then the
  // geometry store. At the end of the loop the open windows' geometry is written, then the
  // application gets Exit.
  void notify_window_event(const WindowPtr& window, const WindowEvent& event);
  void notify_exit();

 protected:
  Runtime() : pool_(worker_count()) {}
  // Timers on another clock (tests move a ManualClock by hand); null: the steady one.
  explicit Runtime(std::unique_ptr<TimerClock> clock)
      : pool_(worker_count()), timers_(std::move(clock)) {}
  static unsigned worker_count();

 private:
  TaskPool pool_;
  Timers timers_;  // declared after the pool: ended before it
  FrameworkContext context_;
  std::unique_ptr<GeometryStore> geometry_;
  AppHooks hooks_;
};

// Starts a plain thread; ends the process with "failed to spawn thread" when it cannot.
void spawn_thread(std::function<void()> body);

}  // namespace veldra_desktop::runtime
