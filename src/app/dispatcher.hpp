// The application's page commands: every area's rows composed into one table, and its entry.
#pragma once

#include "core/command_table.hpp"
#include "runtime/bridge.hpp"

namespace veldra_desktop {

struct App;

// The composition's own row: restart_app.
void register_app_commands(CommandTable& table);
// True for the names of the application's table; the reply is sent now (sync) or by a task
// (async). False leaves the call to the framework's not-found refusal.
bool dispatch_command(App& app, runtime::Invoke& call);

}  // namespace veldra_desktop
