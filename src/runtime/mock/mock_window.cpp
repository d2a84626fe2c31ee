/*
 * Implements the window calls as changes to a MockWindowState held under the core's mutex. Most
 * setters go through change(), which edits the state and logs it in one locked step, and most
 * getters go through read(). Calls that raise events note under the lock what changed and emit
 * after releasing it, since handlers may query the window again. Closing and focusing lock the
 * core themselves because they also look at the other windows.
 */
#include <utility>

#include "runtime/bridge.hpp"
#include "runtime/mock/mock_core.hpp"

namespace veldra_desktop::runtime {

namespace {

// Log text for a position, such as "-5,20"; sizes are written as "800x600".
std::string point_text(PhysicalPosition p) {
  return std::to_string(p.x) + "," + std::to_string(p.y);
}

std::string size_text(PhysicalSize s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

}  // namespace

// The base class is initialised first, so it reads label and loop before initial and core are
// moved into the members.
MockWindow::MockWindow(std::shared_ptr<MockCore> core, MockWindowState initial)
    : Window(initial.label, new_bridge_key(), core->loop),
      state(std::move(initial)),
      core_(std::move(core)) {}

bool MockWindow::do_alive() {
  std::lock_guard lock(core_->mutex);
  // Fails for a closed window and also for one kept after its runtime was destroyed, which clears
  // owner.
  return core_->owner && !state.closed;
}

// apply runs with the mutex held, so it must not lock the core or emit events. The entry is logged
// even when the new value equals the old one.
Status MockWindow::change(MockLogEntry::Kind kind, std::string text,
                          const std::function<void(MockWindowState&)>& apply) {
  std::lock_guard lock(core_->mutex);
  apply(state);
  core_->log.push_back({kind, label(), std::move(text)});
  return {};
}

template <class T>
Result<T> MockWindow::read(const std::function<T(const MockWindowState&)>& get, bool geometry) {
  std::lock_guard lock(core_->mutex);
  // Only the callers that pass geometry = true, position and scale factor, can be made to fail;
  // size and the flags stay readable.
  if (geometry && core_->unreadable.count(label())) {
    return fail("cannot read the geometry of window " + label());
  }
  return get(state);
}

Status MockWindow::do_set_title(const std::string& title) {
  return change(MockLogEntry::Kind::Title, title, [&](MockWindowState& s) { s.title = title; });
}

Result<std::string> MockWindow::do_title() {
  return read<std::string>([](const MockWindowState& s) { return s.title; });
}

Result<PhysicalPosition> MockWindow::do_outer_position() {
  return read<PhysicalPosition>([](const MockWindowState& s) { return s.position; }, true);
}

Result<PhysicalSize> MockWindow::do_outer_size() {
  return read<PhysicalSize>([](const MockWindowState& s) { return s.size; });
}

Result<double> MockWindow::do_scale_factor() {
  return read<double>([](const MockWindowState& s) { return s.scale_factor; }, true);
}

Result<bool> MockWindow::do_is_visible() {
  return read<bool>([](const MockWindowState& s) { return s.visible; });
}

Result<bool> MockWindow::do_is_minimized() {
  return read<bool>([](const MockWindowState& s) { return s.minimized; });
}

Result<bool> MockWindow::do_is_maximized() {
  return read<bool>([](const MockWindowState& s) { return s.maximized; });
}

Result<bool> MockWindow::do_is_focused() {
  return read<bool>([](const MockWindowState& s) { return s.focused; });
}

Result<MonitorInfo> MockWindow::do_current_monitor() {
  std::lock_guard lock(core_->mutex);
  auto monitor = core_->monitor_for_locked(state.position, state.size);
  // Reached only when the monitor list is empty, since a window that overlaps no monitor gets the
  // first one.
  if (!monitor) return fail("there is no monitor");
  return *monitor;
}

Status MockWindow::do_set_position(PhysicalPosition position) {
  bool moved = false;
  Status status = change(MockLogEntry::Kind::Moved, point_text(position), [&](MockWindowState& s) {
    // Compared before the assignment, so setting the same position again is logged but sends no
    // Moved event.
    moved = s.position != position;
    s.position = position;
    // Moving from a 1.0 monitor to a 1.5 one changes the reported scale to 1.5, while the physical
    // size stays as it was.
    if (auto monitor = core_->monitor_for_locked(s.position, s.size)) {
      s.scale_factor = monitor->scale_factor;
    }
  });
  if (moved) {
    WindowEvent event = window_event(WindowEvent::Kind::Moved);
    event.position = position;
    // shared_from_this() keeps the window alive while the event waits in the queue.
    emit_window_event(core_, shared_from_this(), std::move(event));
  }
  return status;
}

Status MockWindow::do_set_size(PhysicalSize size) {
  bool resized = false;
  Status status = change(MockLogEntry::Kind::Resized, size_text(size), [&](MockWindowState& s) {
    resized = s.size != size;
    s.size = size;
  });
  // As with moves, only a real change of size sends an event.
  if (resized) {
    WindowEvent event = window_event(WindowEvent::Kind::Resized);
    event.size = size;
    emit_window_event(core_, shared_from_this(), std::move(event));
  }
  return status;
}

Status MockWindow::do_minimize() {
  return change(MockLogEntry::Kind::Minimized, "", [](MockWindowState& s) { s.minimized = true; });
}

Status MockWindow::do_unminimize() {
  return change(MockLogEntry::Kind::Unminimized, "",
                [](MockWindowState& s) { s.minimized = false; });
}

Status MockWindow::do_maximize() {
  return change(MockLogEntry::Kind::Maximized, "", [](MockWindowState& s) { s.maximized = true; });
}

Status MockWindow::do_unmaximize() {
  return change(MockLogEntry::Kind::Unmaximized, "",
                [](MockWindowState& s) { s.maximized = false; });
}

Status MockWindow::do_set_focus() {
  return mock_focus(core_, shared_from_this());
}

// As in the real view, a close asks the page, which may keep its window.
Status MockWindow::do_close() {
  bool last = true;
  {
    std::lock_guard lock(core_->mutex);
    // Reports success although the window stays: the request was made and the page refused it, so
    // nothing is logged or destroyed.
    if (state.page_keeps_open) return {};
  }
  {
    std::lock_guard lock(core_->mutex);
    state.closed = true;
    state.focused = false;
    core_->log.push_back({MockLogEntry::Kind::Closed, label(), ""});
    // Closed windows stay in the list and this one is already marked, so last is true only if none
    // is left open. With two windows, closing the first gives false and closing the second true.
    for (const auto& w : core_->windows) last = last && w->state.closed;
  }
  // Emitted before the exit request: pump() stops once the loop has ended, so a Destroyed event
  // queued after it would not be delivered.
  emit_window_event(core_, shared_from_this(), window_event(WindowEvent::Kind::Destroyed));
  if (last) core_->request_exit(std::nullopt);
  return {};
}

Status MockWindow::do_start_dragging() {
  // Changes no state; the log entry is the whole effect.
  return change(MockLogEntry::Kind::Dragging, "", [](MockWindowState&) {});
}

Status MockWindow::do_navigate(const std::string& url) {
  // Only the URL changes here. The PageLoaded event comes when the test calls finish_load().
  return change(MockLogEntry::Kind::Navigated, url, [&](MockWindowState& s) { s.url = url; });
}

Result<std::string> MockWindow::do_url() {
  return read<std::string>([](const MockWindowState& s) { return s.url; });
}

// Scripts are recorded in order and not run; tests read them through evals().
void MockWindow::do_eval(const std::string& script) {
  (void)change(MockLogEntry::Kind::Eval, script,
               [&](MockWindowState& s) { s.evals.push_back(script); });
}

Status mock_focus(const std::shared_ptr<MockCore>& core,
                  const std::shared_ptr<MockWindow>& window) {
  std::shared_ptr<MockWindow> previous;
  bool newly = false;
  {
    std::lock_guard lock(core->mutex);
    // Checked under the same lock as the change, so a window cannot close between the check and
    // taking the focus.
    if (!core->owner || window->state.closed) return window_gone(window->label());
    for (const auto& w : core->windows) {
      if (w != window && !w->state.closed && w->state.focused) {
        w->state.focused = false;
        previous = w;
      }
    }
    // Focusing a window that already has the focus is logged again but sends no event.
    newly = !window->state.focused;
    window->state.focused = true;
    core->log.push_back({MockLogEntry::Kind::Focused, window->label(), ""});
  }
  // The old window hears that it lost the focus before the new one hears that it gained it.
  if (previous) {
    emit_window_event(core, previous, window_event(WindowEvent::Kind::Unfocused));
  }
  if (newly) emit_window_event(core, window, window_event(WindowEvent::Kind::Focused));
  return {};
}

}  // namespace veldra_desktop::runtime
