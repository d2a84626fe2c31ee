#include "main_window/engine_stops.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include "core/app.hpp"

namespace veldra_desktop {

namespace {

// The engines of destroyed windows whose delayed stop has not run yet, where the exit finds
// them. Left allocated: a delayed stop may still run while the process ends.
struct DelayedStops {
  struct Waiting {
    runtime::ChildPtr engine;
    runtime::TimerHandle timer;
  };
  std::mutex mutex;
  std::vector<Waiting> waiting;
};

DelayedStops& delayed_stops() {
  static auto* stops = new DelayedStops;
  return *stops;
}

void kill_now(const runtime::ChildPtr& engine) {
  (void)engine->kill();
  BACKGROUND_TASKS.fetch_sub(1);
}

// Held by the stop's timer task: a task cancelled or dropped before it ran still stops its
// engine, when it is let go.
struct StopGuard {
  explicit StopGuard(runtime::ChildPtr e) : engine(std::move(e)) {}
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;
  runtime::ChildPtr engine;
  ~StopGuard() {
    if (engine) kill_now(engine);
  }
};

}  // namespace

void stop_engine_later(App& app, runtime::ChildPtr engine) {
  if (!engine) return;
  BACKGROUND_TASKS.fetch_add(1);
  auto guard = std::make_shared<StopGuard>(engine);
  auto& stops = delayed_stops();
  // Scheduled under the list's lock, so the stop finds its entry even when it runs at once.
  std::lock_guard lock(stops.mutex);
  auto timer = app.rt.timers().after(ENGINE_KILL_DELAY,
                                     [guard] { engine_kill_thread(std::move(guard->engine)); });
  guard.reset();  // only the task holds it now; a task refused is gone, its engine stopped
  if (timer) stops.waiting.push_back({std::move(engine), std::move(timer)});
}

void engine_kill_thread(runtime::ChildPtr engine) {
  if (!engine) return;
  auto& stops = delayed_stops();
  {
    std::lock_guard lock(stops.mutex);
    std::erase_if(stops.waiting,
                  [&](const DelayedStops::Waiting& w) { return w.engine == engine; });
  }
  kill_now(engine);
}

void stop_waiting_engines() {
  auto& stops = delayed_stops();
  std::vector<DelayedStops::Waiting> waiting;
  {
    std::lock_guard lock(stops.mutex);
    waiting.swap(stops.waiting);
  }
  // Cancelling lets the task go, and its guard stops the engine now; a stop that is running
  // already finishes by itself.
  for (auto& w : waiting) (void)w.timer.cancel();
}

}  // namespace veldra_desktop
