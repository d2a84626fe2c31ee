// The application's page commands: the table every area adds its rows to, and its entry.
#pragma once

#include "core/command_table.hpp"
#include "runtime/bridge.hpp"

namespace veldra_desktop {

struct App;

// The dispatcher's own small commands: aux_close, toggle_zoom, restart_app.
void register_shell_commands(CommandTable& table);
// True for the names of the application's table; the reply is sent now (sync) or by a task
// (async). False leaves the call to the framework's not-found refusal.
bool dispatch_command(App& app, runtime::Invoke& call);

// The double-click action of the title bar on the calling window.
void toggle_zoom(const runtime::WindowPtr& window);

}  // namespace veldra_desktop
