/*
 * Supplies the runtime's common parts: label checks, passing events on to the hooks and the
 * geometry store, the worker count and detached threads.
 */
#include "runtime/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace veldra_desktop::runtime {

Status Runtime::validate(const WindowBuilder& builder) {
  const std::string& label = builder.tmpl.label;
  if (label.empty()) return fail("a window label must not be empty");
  if (window(label)) return fail("a window with the label `" + label + "` already exists");
  return {};
}

void Runtime::set_geometry(GeometrySettings settings) {
  // The store asks for the monitors through this callback; capturing this is sound because the
  // runtime owns the store.
  geometry_ = std::make_unique<GeometryStore>(std::move(settings), [this] { return monitors(); });
}

void Runtime::notify_window_event(const WindowPtr& window, const WindowEvent& event) {
  if (hooks_.on_window_event) hooks_.on_window_event(window, event);
  if (geometry_) geometry_->on_window_event(*window, event);
}

void Runtime::notify_exit() {
  if (geometry_) geometry_->on_exit(windows());
  if (hooks_.on_run_event) hooks_.on_run_event(run_event(RunEvent::Kind::Exit));
}

unsigned Runtime::worker_count() {
  // hardware_concurrency() may return 0 when unknown; the floor gives 4 workers then, while 16
  // threads give 16.
  return std::max(4u, std::thread::hardware_concurrency());
}

void spawn_thread(std::function<void()> body) {
  try {
    // Detached, so nobody joins it: body must own or share whatever it uses.
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    // The one message the program prints: a thread it relies on cannot exist.
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace veldra_desktop::runtime
