#include <utility>

#include "runtime/bridge.hpp"
#include "runtime/mock/mock_core.hpp"

namespace veldra_desktop::runtime {

namespace {

Error gone(const std::string& label) {
  return fail("window " + label + " is closed");
}

std::string point_text(PhysicalPosition p) {
  return std::to_string(p.x) + "," + std::to_string(p.y);
}

std::string size_text(PhysicalSize s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

}  // namespace

MockWindow::MockWindow(std::shared_ptr<MockCore> core, MockWindowState initial)
    : Window(new_bridge_key()),
      state(std::move(initial)),
      core_(std::move(core)),
      label_(state.label) {}

template <class F>
auto MockWindow::on_loop(F&& fn) -> std::invoke_result_t<F> {
  return call_on_loop(*core_->loop, std::forward<F>(fn));
}

Status MockWindow::change(MockLogEntry::Kind kind, std::string text,
                          const std::function<void(MockWindowState&)>& apply) {
  return on_loop([&]() -> Status {
    std::lock_guard lock(core_->mutex);
    if (!core_->owner || state.closed) return gone(label_);
    apply(state);
    core_->log.push_back({kind, label_, std::move(text)});
    return {};
  });
}

template <class T>
Result<T> MockWindow::read(const std::function<T(const MockWindowState&)>& get, bool geometry) {
  return on_loop([&]() -> Result<T> {
    std::lock_guard lock(core_->mutex);
    if (!core_->owner || state.closed) return gone(label_);
    if (geometry && core_->unreadable.count(label_)) {
      return fail("cannot read the geometry of window " + label_);
    }
    return get(state);
  });
}

Status MockWindow::set_title(const std::string& title) {
  return change(MockLogEntry::Kind::Title, title, [&](MockWindowState& s) { s.title = title; });
}

Result<std::string> MockWindow::title() {
  return read<std::string>([](const MockWindowState& s) { return s.title; });
}

Result<PhysicalPosition> MockWindow::outer_position() {
  return read<PhysicalPosition>([](const MockWindowState& s) { return s.position; }, true);
}

Result<PhysicalSize> MockWindow::outer_size() {
  return read<PhysicalSize>([](const MockWindowState& s) { return s.size; });
}

Result<double> MockWindow::scale_factor() {
  return read<double>([](const MockWindowState& s) { return s.scale_factor; }, true);
}

Result<bool> MockWindow::is_visible() {
  return read<bool>([](const MockWindowState& s) { return s.visible; });
}

Result<bool> MockWindow::is_minimized() {
  return read<bool>([](const MockWindowState& s) { return s.minimized; });
}

Result<bool> MockWindow::is_maximized() {
  return read<bool>([](const MockWindowState& s) { return s.maximized; });
}

Result<bool> MockWindow::is_focused() {
  return read<bool>([](const MockWindowState& s) { return s.focused; });
}

std::optional<MonitorInfo> MockWindow::current_monitor() {
  return on_loop([&]() -> Result<MonitorInfo> {
           std::lock_guard lock(core_->mutex);
           if (!core_->owner || state.closed) return gone(label_);
           auto monitor = core_->monitor_for_locked(state.position, state.size);
           if (!monitor) return fail("there is no monitor");
           return *monitor;
         })
      .to_optional();
}

Status MockWindow::set_position(PhysicalPosition position) {
  return on_loop([&] { return move_to(position); });
}

Status MockWindow::move_to(PhysicalPosition position) {
  bool moved = false;
  Status status = change(MockLogEntry::Kind::Moved, point_text(position), [&](MockWindowState& s) {
    moved = s.position != position;
    s.position = position;
    if (auto monitor = core_->monitor_for_locked(s.position, s.size)) {
      s.scale_factor = monitor->scale_factor;
    }
  });
  if (status && moved) {
    WindowEvent event = window_event(WindowEvent::Kind::Moved);
    event.position = position;
    emit_window_event(core_, shared_from_this(), std::move(event));
  }
  return status;
}

Status MockWindow::set_size(PhysicalSize size) {
  return on_loop([&] { return resize_to(size); });
}

Status MockWindow::resize_to(PhysicalSize size) {
  bool resized = false;
  Status status = change(MockLogEntry::Kind::Resized, size_text(size), [&](MockWindowState& s) {
    resized = s.size != size;
    s.size = size;
  });
  if (status && resized) {
    WindowEvent event = window_event(WindowEvent::Kind::Resized);
    event.size = size;
    emit_window_event(core_, shared_from_this(), std::move(event));
  }
  return status;
}

Status MockWindow::minimize() {
  return change(MockLogEntry::Kind::Minimized, "", [](MockWindowState& s) { s.minimized = true; });
}

Status MockWindow::unminimize() {
  return change(MockLogEntry::Kind::Unminimized, "",
                [](MockWindowState& s) { s.minimized = false; });
}

Status MockWindow::maximize() {
  return change(MockLogEntry::Kind::Maximized, "", [](MockWindowState& s) { s.maximized = true; });
}

Status MockWindow::unmaximize() {
  return change(MockLogEntry::Kind::Unmaximized, "",
                [](MockWindowState& s) { s.maximized = false; });
}

Status MockWindow::set_focus() {
  return on_loop([&] { return mock_focus(core_, shared_from_this()); });
}

// As in the real view, a close asks the page, which may keep its window.
Status MockWindow::close() {
  return on_loop([&]() -> Status {
    {
      std::lock_guard lock(core_->mutex);
      if (core_->owner && !state.closed && state.page_keeps_open) return {};
    }
    return destroy();
  });
}

Status MockWindow::destroy() {
  bool last = false;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->owner || state.closed) return gone(label_);
    state.closed = true;
    state.focused = false;
    core_->log.push_back({MockLogEntry::Kind::Closed, label_, ""});
    last = true;
    for (const auto& w : core_->windows) last = last && w->state.closed;
  }
  emit_window_event(core_, shared_from_this(), window_event(WindowEvent::Kind::Destroyed));
  if (last) core_->request_exit(std::nullopt);
  return {};
}

Status MockWindow::start_dragging() {
  return change(MockLogEntry::Kind::Dragging, "", [](MockWindowState&) {});
}

Status MockWindow::navigate(const std::string& url) {
  return change(MockLogEntry::Kind::Navigated, url, [&](MockWindowState& s) { s.url = url; });
}

Result<std::string> MockWindow::url() {
  return read<std::string>([](const MockWindowState& s) { return s.url; });
}

void MockWindow::eval(const std::string& script) {
  // Errors are ignored, as in the real view: a closed window simply runs nothing. From
  // another thread the script is queued for the loop, without waiting.
  core_->loop->run_or_post([self = shared_from_this(), script] {
    (void)self->change(MockLogEntry::Kind::Eval, script,
                       [&](MockWindowState& s) { s.evals.push_back(script); });
  });
}

Status mock_focus(const std::shared_ptr<MockCore>& core,
                  const std::shared_ptr<MockWindow>& window) {
  std::shared_ptr<MockWindow> previous;
  bool newly = false;
  {
    std::lock_guard lock(core->mutex);
    if (!core->owner || window->state.closed) return gone(window->label());
    for (const auto& w : core->windows) {
      if (w != window && !w->state.closed && w->state.focused) {
        w->state.focused = false;
        previous = w;
      }
    }
    newly = !window->state.focused;
    window->state.focused = true;
    core->log.push_back({MockLogEntry::Kind::Focused, window->label(), ""});
  }
  if (previous) {
    emit_window_event(core, previous, window_event(WindowEvent::Kind::Unfocused));
  }
  if (newly) emit_window_event(core, window, window_event(WindowEvent::Kind::Focused));
  return {};
}

}  // namespace veldra_desktop::runtime
