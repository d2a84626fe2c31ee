#include "runtime/mock/mock_core.hpp"

#include <algorithm>

namespace veldra_desktop::runtime {

namespace {

int64_t overlap(int32_t a, uint32_t a_len, int32_t b, uint32_t b_len) {
  int64_t lo = std::max<int64_t>(a, b);
  int64_t hi = std::min<int64_t>(int64_t{a} + a_len, int64_t{b} + b_len);
  return std::max<int64_t>(0, hi - lo);
}

}  // namespace

std::shared_ptr<MockWindow> MockCore::live_locked(const std::string& label) const {
  for (const auto& w : windows) {
    if (!w->state.closed && w->label() == label) return w;
  }
  return nullptr;
}

std::optional<MonitorInfo> MockCore::monitor_for_locked(PhysicalPosition position,
                                                        PhysicalSize size) const {
  if (monitors.empty()) return std::nullopt;
  const MonitorInfo* best = &monitors.front();
  int64_t best_area = 0;
  // A window of no size still belongs to the monitor under its origin.
  PhysicalSize area{std::max(size.width, 1u), std::max(size.height, 1u)};
  for (const auto& m : monitors) {
    int64_t a = overlap(position.x, area.width, m.position.x, m.size.width) *
                overlap(position.y, area.height, m.position.y, m.size.height);
    if (a > best_area) {
      best = &m;
      best_area = a;
    }
  }
  return *best;
}

// The loop lives in the core and dies with it, so it may hold the core by reference.
MockCore::MockCore()
    : loop(std::make_shared<LoopHandoff>(
          [this](std::function<void()> work) { post(std::move(work)); })) {
  // As in the real backend, the end of the loop cancels the dialogs.
  (void)loop->enroll([this] { close_dialogs(); });
}

void MockCore::run_on_loop(std::function<void()> work) {
  if (loop->is_current()) {
    work();
  } else {
    post(std::move(work));
  }
}

void MockCore::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(work));
  }
  wake.notify_all();
}

void MockCore::request_exit(std::optional<int> code) {
  {
    std::lock_guard lock(mutex);
    queue.push_back([this, code] {
      MockRuntime* rt = runtime();
      if (rt && rt->hooks().on_run_event) {
        rt->hooks().on_run_event(run_event(RunEvent::Kind::ExitRequested, code));
      }
      // As in the real loop: from here on, calls from other threads fail instead of waiting.
      loop->end();
    });
    queue.push_back([this, code] {
      if (MockRuntime* rt = runtime()) rt->notify_exit();
      {
        std::lock_guard inner(mutex);
        ended = true;
        exit_code = code.value_or(0);
      }
      wake.notify_all();
    });
  }
  wake.notify_all();
}

MockRuntime* MockCore::runtime() const {
  std::lock_guard lock(mutex);
  return owner;
}

void MockCore::spawn(std::function<void()> task) {
  if (MockRuntime* rt = runtime()) rt->spawn(std::move(task));
}

void deliver_window_event(const std::shared_ptr<MockCore>& core,
                          const std::shared_ptr<MockWindow>& window, const WindowEvent& event) {
  MockRuntime* rt;
  {
    std::lock_guard lock(core->mutex);
    if (core->ended) return;
    rt = core->owner;
  }
  if (rt) rt->notify_window_event(window, event);
}

void emit_window_event(const std::shared_ptr<MockCore>& core,
                       const std::shared_ptr<MockWindow>& window, WindowEvent event) {
  core->run_on_loop(
      [core, window, event = std::move(event)] { deliver_window_event(core, window, event); });
}

}  // namespace veldra_desktop::runtime
