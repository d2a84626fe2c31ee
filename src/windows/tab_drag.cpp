#include "windows/tab_drag.hpp"

#include <algorithm>

#include "core/app.hpp"
#include "core/page_hooks.hpp"
#include "main_window/page_state.hpp"
#include "windows/drag_geometry.hpp"
#include "windows/pixel_math.hpp"

namespace veldra_desktop {

namespace {

std::optional<ScreenPoint> read_cursor(App& app) {
  auto cursor = app.rt.cursor_position();
  if (!cursor) return std::nullopt;
  return ScreenPoint{double(cursor->x), double(cursor->y)};
}

nlohmann::json label_reply(const std::optional<std::string>& label) {
  return label ? nlohmann::json(*label) : nlohmann::json(nullptr);
}

nlohmann::json start_drag(App& app, const runtime::WindowPtr& window, bool carry) {
  ScreenPoint cursor = read_cursor(app).value_or(ScreenPoint{});
  std::optional<runtime::PhysicalPosition> window_start;
  // If the position cannot be read, window_start stays empty and the later phases treat the drag
  // as one that carries no window.
  if (carry) window_start = window->outer_position().to_optional();
  auto state = lock_state(app);
  // A drag recorded before is dropped as it is: its target's hint stays as it was.
  state->drag = DragState{window->label(), std::nullopt, cursor, window_start};
  return nullptr;
}

nlohmann::json move_drag(App& app, const runtime::WindowPtr& window) {
  std::optional<runtime::PhysicalPosition> window_start;
  ScreenPoint cursor_start;
  std::optional<std::string> target;
  {
    auto state = lock_state(app);
    // A move without a drag, or from a window other than the one that started it, changes nothing.
    if (!state->drag || state->drag->label != window->label()) return nullptr;
    // Copied out because find_dock_target takes the state lock itself, so it has to be free by
    // then.
    window_start = state->drag->window_start;
    cursor_start = state->drag->cursor_start;
    target = state->drag->target;
  }
  if (window_start) {
    if (auto cursor = read_cursor(app))
      (void)window->set_position(carried_position(*window_start, cursor_start, *cursor));
  }
  auto found = find_dock_target(app, window, window_start.has_value());
  // While the cursor stays on one strip, or on none, no page is called.
  if (found == target) return label_reply(found);
  // Going from strip A to strip B switches A off, then B on; going from A to no strip only
  // switches A off, as set_dock_hint ignores an empty label.
  set_dock_hint(app, target, false);
  set_dock_hint(app, found, true);
  {
    auto state = lock_state(app);
    // The lock was released in between, so the drag may have ended and its record may be gone.
    if (state->drag) state->drag->target = found;
  }
  return label_reply(found);
}

nlohmann::json end_drag(App& app, const runtime::WindowPtr& window) {
  std::optional<DragState> record;
  {
    auto state = lock_state(app);
    // Taking the record out and clearing it is one step under the lock, so a second end finds no
    // drag and replies null.
    record.swap(state->drag);
  }
  if (!record || record->label != window->label()) return nullptr;
  // The hint goes off whether or not the tab lands there.
  set_dock_hint(app, record->target, false);
  // Where the tab lands is where the cursor is now, not the last target shown.
  return label_reply(find_dock_target(app, window, record->window_start.has_value()));
}

}  // namespace

nlohmann::json tab_drag(App& app, const runtime::WindowPtr& window, const std::string& phase,
                        bool carry) {
  if (phase == "start") return start_drag(app, window, carry);
  if (phase == "move") return move_drag(app, window);
  return end_drag(app, window);
}

std::optional<std::string> find_dock_target(App& app, const runtime::WindowPtr& source,
                                            bool carry) {
  auto cursor = read_cursor(app);
  if (!cursor) return std::nullopt;
  // A carried window is always under the cursor, so only a tab of a window that stays put
  // can fall back on its own window.
  if (!carry) {
    auto position = source->outer_position();
    auto size = source->outer_size();
    auto scale = source->scale_factor();
    // Over its own window the tab has no target, even if another window's strip lies at the same
    // spot. When the position, size or scale cannot be read, this test is passed over and the
    // other windows are still tried.
    if (position && size && scale && inside_window(*cursor, *position, *size)) return std::nullopt;
  }
  std::vector<std::string> labels;
  {
    auto state = lock_state(app);
    labels = other_main_labels(*state, source->label());
    // hit_test_tab_strips takes the first hit, so this order decides between overlapping strips:
    // the last focused window wins.
    sort_last_focused_first(labels, *state);
  }
  // The lock is released by now and the labels are copies; a window closed meanwhile is skipped in
  // the hit test.
  return hit_test_tab_strips(app, labels, *cursor);
}

std::vector<std::string> other_main_labels(const VeldraData& state, const std::string& source) {
  std::vector<std::string> labels;
  for (const auto& [label, entry] : state.windows)
    if (label != source) labels.push_back(label);
  return labels;
}

void sort_last_focused_first(std::vector<std::string>& labels, const VeldraData& state) {
  if (!state.last_focused) return;
  // Labels a, b, c with c last focused become c, a, b. If the last focused window is the drag's
  // source, it is not in the list and the order stays.
  std::stable_partition(labels.begin(), labels.end(),
                        [&](const std::string& label) { return label == *state.last_focused; });
}

std::optional<std::string> hit_test_tab_strips(App& app, const std::vector<std::string>& labels,
                                               ScreenPoint cursor) {
  for (const auto& label : labels) {
    auto window = app.rt.window(label);
    if (!window) continue;
    auto visible = window->is_visible();
    // An unknown visibility rules the window out, whereas an unknown minimised state below does
    // not.
    if (!visible || !*visible) continue;
    auto minimized = window->is_minimized();
    if (minimized && *minimized) continue;
    auto position = window->outer_position();
    auto size = window->outer_size();
    auto scale = window->scale_factor();
    // One missing measure skips this window, not the whole search.
    if (!position || !size || !scale) continue;
    if (inside_tab_strip(cursor, *position, *size, *scale)) return label;
  }
  return std::nullopt;
}

void set_dock_hint(App& app, const std::optional<std::string>& label, bool on) {
  if (!label) return;
  if (auto window = app.rt.window(*label)) window->eval(page_hook_call("__veldraDockHint", {on}));
}

std::optional<CursorOnMonitor> cursor_on_monitor(App& app) {
  auto cursor = read_cursor(app);
  if (!cursor) return std::nullopt;
  auto monitor = app.rt.monitor_from_point(round_to_i32(cursor->x), round_to_i32(cursor->y));
  // A monitor without a usable scale has no logical pixels to speak of.
  if (!monitor || !(monitor->scale_factor > 0)) return std::nullopt;
  return CursorOnMonitor{{cursor->x / monitor->scale_factor, cursor->y / monitor->scale_factor},
                         *monitor};
}

std::optional<runtime::LogicalPosition> cursor_logical_position(App& app) {
  auto on = cursor_on_monitor(app);
  if (!on) return std::nullopt;
  return on->at;
}

}  // namespace veldra_desktop
