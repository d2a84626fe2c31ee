#include "runtime/window.hpp"

namespace veldra_desktop::runtime {

Error window_gone(const std::string& label) {
  return fail("window " + label + " is closed");
}

template <class F>
auto Window::live(F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  return call_on_loop(*loop_, [&]() -> R {
    if (!do_alive()) return R(window_gone(label_));
    return fn();
  });
}

Status Window::set_title(const std::string& title) {
  return live([&] { return do_set_title(title); });
}

Result<std::string> Window::title() {
  return live([&] { return do_title(); });
}

Result<PhysicalPosition> Window::outer_position() {
  return live([&] { return do_outer_position(); });
}

Result<PhysicalSize> Window::outer_size() {
  return live([&] { return do_outer_size(); });
}

Result<double> Window::scale_factor() {
  return live([&] { return do_scale_factor(); });
}

Result<bool> Window::is_visible() {
  return live([&] { return do_is_visible(); });
}

Result<bool> Window::is_minimized() {
  return live([&] { return do_is_minimized(); });
}

Result<bool> Window::is_maximized() {
  return live([&] { return do_is_maximized(); });
}

Result<bool> Window::is_focused() {
  return live([&] { return do_is_focused(); });
}

std::optional<MonitorInfo> Window::current_monitor() {
  return live([&] { return do_current_monitor(); }).to_optional();
}

Status Window::set_position(PhysicalPosition position) {
  return live([&] { return do_set_position(position); });
}

Status Window::set_size(PhysicalSize size) {
  return live([&] { return do_set_size(size); });
}

Status Window::minimize() {
  return live([&] { return do_minimize(); });
}

Status Window::unminimize() {
  return live([&] { return do_unminimize(); });
}

Status Window::maximize() {
  return live([&] { return do_maximize(); });
}

Status Window::unmaximize() {
  return live([&] { return do_unmaximize(); });
}

Status Window::set_focus() {
  return live([&] { return do_set_focus(); });
}

Status Window::close() {
  return live([&] { return do_close(); });
}

Status Window::start_dragging() {
  return live([&] { return do_start_dragging(); });
}

Status Window::navigate(const std::string& url) {
  return live([&] { return do_navigate(url); });
}

Result<std::string> Window::url() {
  return live([&] { return do_url(); });
}

void Window::eval(const std::string& script) {
  loop_->run_or_post([self = shared_from_this(), script] {
    if (self->do_alive()) self->do_eval(script);
  });
}

}  // namespace veldra_desktop::runtime
