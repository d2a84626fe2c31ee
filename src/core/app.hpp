// The application handle every shell function takes: the framework, the compiled-in
// configuration and the shared state.
#pragma once

#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "config/updater_settings.hpp"
#include "core/active_ui_package.hpp"
#include "core/area_links.hpp"
#include "core/command_table.hpp"
#include "core/main_window_records.hpp"
#include "core/pending_install.hpp"
#include "core/state.hpp"
#include "core/update_records.hpp"
#include "core/update_setup.hpp"
#include "core/update_work.hpp"
#include "runtime/flush_queue.hpp"
#include "runtime/runtime.hpp"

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
  // Every area's commands and the calls up between areas, fixed once the application exists.
  const CommandTable commands = app_command_table();
  const AreaLinks links = app_area_links();
  // The syncs to disk of the settings, recent and bookmark files, which their writes do not
  // wait for; exit waits for them.
  runtime::FlushQueue data_flush{rt.pool()};

  // Process-wide values, one application's each.
  std::atomic<bool> ENGLISH_UI{false};           // set once at start-up
  std::atomic<std::size_t> BACKGROUND_TASKS{0};  // delayed engine stops in flight
  std::atomic<bool> AUTO_CHECK_STARTED{false};
  std::atomic<bool> ASK_ONCE{false};  // the default-program question, at most once a run
  PendingAppInstall PENDING_APP_INSTALL{};
  DelayedStops delayed_stops{};
  StatusTexts status_texts{};
  // Update checks and release-notes fetches: stopped and joined by the exit.
  UpdateWork update_work{};
  UpdateRecords update_state{};
  // The configuration's updater block, read once.
  const UpdaterSettings updater = read_updater_settings(ctx.config.plugin_settings);
};

inline Veldra::Guard lock_state(App& app) {
  return app.state.lock();
}

}  // namespace veldra_desktop
