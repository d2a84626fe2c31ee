#include "main_window/engine_stops.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include "core/app.hpp"

namespace veldra_desktop {

namespace {

void kill_now(App& app, const runtime::ChildPtr& engine) {
  (void)engine->kill();
  app.BACKGROUND_TASKS.fetch_sub(1);
}

// Held by the stop's timer task: a task cancelled or dropped before it ran still stops its
// engine, when it is let go.
struct StopGuard {
  StopGuard(App& a, runtime::ChildPtr e) : app(a), engine(std::move(e)) {}
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;
  App& app;
  runtime::ChildPtr engine;
  ~StopGuard() {
    if (engine) kill_now(app, engine);
  }
};

}  // namespace

void stop_engine_later(App& app, runtime::ChildPtr engine) {
  if (!engine) return;
  app.BACKGROUND_TASKS.fetch_add(1);
  auto guard = std::make_shared<StopGuard>(app, engine);
  auto& stops = app.delayed_stops;
  // Scheduled under the list's lock, so the stop finds its entry even when it runs at once.
  std::lock_guard lock(stops.mutex);
  auto timer = app.rt.timers().after(
      ENGINE_KILL_DELAY, [&app, guard] { engine_kill_thread(app, std::move(guard->engine)); });
  guard.reset();  // only the task holds it now; a task refused is gone, its engine stopped
  if (timer) stops.waiting.push_back({std::move(engine), std::move(timer)});
}

void engine_kill_thread(App& app, runtime::ChildPtr engine) {
  if (!engine) return;
  auto& stops = app.delayed_stops;
  {
    std::lock_guard lock(stops.mutex);
    std::erase_if(stops.waiting,
                  [&](const DelayedStops::Waiting& w) { return w.engine == engine; });
  }
  kill_now(app, engine);
}

void stop_waiting_engines(App& app) {
  auto& stops = app.delayed_stops;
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
