// The application handle every shell function takes: the framework, the compiled-in
// configuration and the shared state.
#pragma once

#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "main/command_table.hpp"
#include "main/state.hpp"
#include "runtime/flush_queue.hpp"
#include "runtime/runtime.hpp"
#include "update/active_ui_package.hpp"
#include "update/update_setup.hpp"

namespace veldra_desktop {

// Every area's rows (the dispatcher composes them).
CommandTable app_command_table();

struct App {
  runtime::Runtime& rt;
  const AppContext& ctx;
  std::vector<std::string> args;  // the command line after the program's own path
  Veldra state;
  UpdateSetup updates{};             // what the program's main chose
  ActiveUiPackageCell ui_package{};  // ACTIVE_UI_PACKAGE: chosen once
  // Every area's commands, fixed once the application exists.
  const CommandTable commands = app_command_table();
  // The syncs to disk of the settings, recent and bookmark files, which their writes do not
  // wait for; exit waits for them.
  runtime::FlushQueue data_flush{rt.pool()};
};

inline Veldra::Guard lock_state(App& app) {
  return app.state.lock();
}

}  // namespace veldra_desktop
