// The delayed stop of the engine of a destroyed window.
#pragma once

#include <chrono>

#include "runtime/process.hpp"

namespace veldra_desktop {

struct App;

inline constexpr auto ENGINE_KILL_DELAY = std::chrono::milliseconds(1500);

// The engine of a destroyed window: counted in App::BACKGROUND_TASKS and stopped by an
// engine_kill_thread timer task after ENGINE_KILL_DELAY, or at once by
// stop_waiting_engines() when the application exits first.
void stop_engine_later(App& app, runtime::ChildPtr engine);

// The timer task: stops the engine and counts the stop as done.
void engine_kill_thread(App& app, runtime::ChildPtr engine);

// At exit: stops every engine still waiting for its delayed stop.
void stop_waiting_engines(App& app);

}  // namespace veldra_desktop
