// Dragging a document tab out of its window: the drag record, the window carried along,
// the dock target under the cursor and its dock hint.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "runtime/window.hpp"

namespace veldra_desktop {

struct App;

// The tab_drag command: "start", "move", and any other phase ends the drag. Replies the
// dock target's label or null. Main thread.
nlohmann::json tab_drag(App& app, const runtime::WindowPtr& window, const std::string& phase,
                        bool carry);

// The main window that would take a tab dropped now; it reads the cursor itself.
std::optional<std::string> find_dock_target(App& app, const runtime::WindowPtr& source, bool carry);

// The main windows' labels but the source's, in the map's order; under the state lock.
std::vector<std::string> other_main_labels(const VeldraData& state, const std::string& source);

// Stable: the last focused window first, the others in their order; under the state lock.
void sort_last_focused_first(std::vector<std::string>& labels, const VeldraData& state);

// The first label whose visible, not minimised window has the cursor in its tab strip.
std::optional<std::string> hit_test_tab_strips(App& app, const std::vector<std::string>& labels,
                                               ScreenPoint cursor);

// Switches the page's dock hint of the window with that label, when there is one.
void set_dock_hint(App& app, const std::optional<std::string>& label, bool on);

// The cursor in logical pixels of the monitor under it; none off every monitor.
std::optional<runtime::LogicalPosition> cursor_logical_position(App& app);

// The same, with that monitor.
struct CursorOnMonitor {
  runtime::LogicalPosition at;
  runtime::MonitorInfo monitor;
};
std::optional<CursorOnMonitor> cursor_on_monitor(App& app);

}  // namespace veldra_desktop
