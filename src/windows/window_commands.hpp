// The rows of the window commands: tab_drag, tear_off, dock_tab, snap_window, open_window.
#pragma once

namespace veldra_desktop {

class CommandTable;

void register_window_commands(CommandTable& table);

}  // namespace veldra_desktop
