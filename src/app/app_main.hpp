// Start-up, the run-event handler and the exit path.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/pending_install.hpp"
#include "runtime/runtime.hpp"

namespace veldra_desktop {

// What a program's main chooses beside the command line: the update setup and, for test
// programs only, a change to the compiled-in context.
struct MainChoices {
  UpdateSetup updates;
  std::function<void(AppContext&)> adjust_context;
};

// Builds the application on a backend and runs it; args is the command line after the
// program's path. After the loop the application is ended (end_app), the program started
// again when asked, then the backend, the application and its context are destroyed.
int app_main(std::unique_ptr<runtime::Runtime> rt, std::vector<std::string> args,
             MainChoices choices);

// Installs the facilities, the handlers and the compiled-in context on a runtime; shared by
// app_main and the tests that drive the shell on the in-memory backend.
void install_app(App& app);

runtime::GeometrySettings window_state_settings(const std::string& identifier);

Status setup_app(App& app);

// Handles one run event; restart_requested belongs to the caller's loop.
void on_run_event(App& app, const runtime::RunEvent& event, bool& restart_requested);

// Chinese or English for the run, from the stored "lang" and the system language.
bool choose_english(const std::string& stored_lang, const std::optional<std::string>& system);

// Runs a pending install once the delayed engine stops are done, waiting for them at most
// EXIT_WAIT_ROUNDS pauses of EXIT_WAIT_STEP; pause defaults to sleeping.
void finish_exit(App& app, bool restart,
                 const std::function<void(std::chrono::milliseconds)>& pause = {});

// After the loop, in this order: update work asked to stop, the runtime's timers and pool
// ended, the update threads joined within update_bound, the engines still waiting for their
// delayed stop stopped. False when an update thread outlived the bound and was let go: it
// may still use the App and the runtime.
bool end_app(App& app, std::chrono::milliseconds update_bound);

}  // namespace veldra_desktop
