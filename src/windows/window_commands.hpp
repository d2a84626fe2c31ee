// The rows of the window commands: tab_drag, tear_off, dock_tab, snap_window, open_window,
// aux_close, toggle_zoom.
#pragma once

#include "runtime/window.hpp"

namespace veldra_desktop {

class CommandTable;

void register_window_commands(CommandTable& table);

// The double-click action of the title bar on the calling window.
void toggle_zoom(const runtime::WindowPtr& window);

}  // namespace veldra_desktop
