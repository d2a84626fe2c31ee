// The application's page commands: names, arguments, mode and reply.
#pragma once

#include <array>
#include <string_view>

#include "runtime/bridge.hpp"

namespace veldra_desktop {

struct App;

inline constexpr std::array<std::string_view, 17> APP_COMMANDS = {
    "aux_close",   "check_update", "default_app",  "dock_tab",    "open_files",  "open_recent",
    "open_window", "open_with",    "recent_files", "restart_app", "save_dialog", "settings_set",
    "shell_state", "snap_window",  "tab_drag",     "tear_off",    "toggle_zoom"};

// True for the 17 names; the reply is sent now (sync) or by a task (async). False leaves
// the call to the framework's not-found refusal.
bool dispatch_command(App& app, runtime::Invoke& call);

// The double-click action of the title bar on the calling window.
void toggle_zoom(const runtime::WindowPtr& window);

}  // namespace veldra_desktop
