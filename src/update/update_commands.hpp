// What the update area answers to pages: their reports and the check_update command.
#pragma once

#include "runtime/window.hpp"

namespace veldra_desktop {

struct App;
class CommandTable;

// A main window's page reported: the queued notices go to it, and the first report in the
// process starts the automatic checks.
void update_on_page_report(App& app, const runtime::WindowPtr& window);

// check_update.
void register_update_commands(CommandTable& table);

}  // namespace veldra_desktop
