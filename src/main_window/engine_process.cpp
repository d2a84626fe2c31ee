/*
 * Starts a window's engine, reads its standard error until it announces an address, and sends the
 * window there. launch_engine spawns the child, stores it in the window's state entry and gives an
 * EngineOutputTask to the output channel; handle_engine_event gathers text in that task until
 * engine_window_url accepts it, and on_announced then records the origin and navigates. An engine
 * that ends unannounced is launched again without its requested port, or reported as a status
 * line. The window entries are read and changed under lock_state, in short blocks that end before
 * navigation or a relaunch.
 */
#include "main_window/engine_process.hpp"

#include <memory>
#include <vector>

#include "core/app.hpp"
#include "core/data_files.hpp"
#include "core/paths.hpp"
#include "core/texts.hpp"
#include "core/utf8_text.hpp"
#include "main_window/engine_announcement.hpp"
#include "main_window/splash_status.hpp"
#include "update/ui_package.hpp"
#include "update/ui_watchdog.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

void show_status_text(App& app, const runtime::WindowPtr& window, std::string_view text) {
  // Kept, so that a splash page still loading gets it once it has loaded.
  window->eval(keep_status_text(app, window, text));
}

namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  // A first match guarantees a last one, so the length cannot wrap: " ab\n" gives b = 1 and a last
  // index of 2, hence two characters.
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// What one engine run needs between output events. The consume callback shares ownership, so the
// buffer and flags last from one event to the next.
struct EngineOutputTask {
  App& app;
  runtime::ProcessEvents* events;  // the channel that runs this task, so alive while it runs
  runtime::WindowPtr window;
  fs::path folder;
  uint32_t list_depth;
  // The port asked for at launch, not the announced one; when set, an early end leads to a
  // relaunch.
  std::optional<uint16_t> port;
  bool record_port = false;
  bool announced = false;
  std::string buffer;
};

void on_announced(EngineOutputTask& task, const EngineTarget& target) {
  App& app = task.app;
  if (task.record_port) {
    // The file holds the announced port, as in {"port":8123}, or null when the address has none.
    nlohmann::json record = {{"port", target.port ? nlohmann::json(*target.port) : nullptr}};
    (void)write_json_file(app_data_path(app, "engine.json"), record);
  }
  {
    // The entry is looked up again because the window may have closed since launch; then there is
    // nothing to record.
    auto state = lock_state(app);
    auto it = state->windows.find(task.window->label());
    if (it != state->windows.end()) it->second.origin = target.origin;
  }
  task.window->set_engine_origin(target.origin);
  // Armed as the navigation starts, whatever its outcome.
  start_ui_package_watchdog(app, task.window->label());
  if (auto nav = task.window->navigate(target.url); !nav)
    show_status_text(task.app, task.window,
                     std::string(tr(task.app, STATUS_NAVIGATION_FAILED)) + nav.error());
  // Called last, when the origin is already in the state, and with the lock free. The link is
  // optional.
  if (app.links.engine_announced) app.links.engine_announced(app);
}

// One output event; false ends the task.
bool handle_engine_event(EngineOutputTask& task, const runtime::ProcessEvent* event) {
  using Kind = runtime::ProcessEvent::Kind;
  if (!event) return false;
  if (task.announced) return true;  // later output and the end of the engine change nothing
  switch (event->kind) {
    case Kind::Stdout:
      return true;
    case Kind::Stderr: {
      // An announcement may arrive in several pieces, so the whole buffer is tried again after
      // each one.
      task.buffer += utf8_lossy(event->data);
      if (auto target = engine_window_url(trim(task.buffer))) {
        task.announced = true;
        task.buffer.clear();
        // What the engine writes from now on is read and dropped, never kept.
        task.events->discard(Kind::Stderr);
        on_announced(task, *target);
      } else if (task.buffer.size() > ENGINE_ANNOUNCE_LIMIT) {
        show_status_text(task.app, task.window, tr(task.app, STATUS_NO_ANNOUNCEMENT));
        // Emptying the buffer bounds its memory but does not end the task: a complete announcement
        // that arrives later is still accepted.
        task.buffer.clear();
      }
      return true;
    }
    case Kind::Terminated:
      // The relaunch passes no port, so if that engine also ends early the other branch reports it
      // and the launches cannot loop.
      if (task.port) {
        // Not for a window that is gone (or an application on its way out).
        bool open;
        {
          // The lock ends with this block because launch_engine takes it itself.
          auto state = lock_state(task.app);
          open = state->windows.count(task.window->label()) > 0;
        }
        if (open) launch_engine(task.app, task.window, task.folder, task.list_depth, std::nullopt);
      } else {
        show_status_text(task.app, task.window, tr(task.app, STATUS_ENDED_EARLY));
      }
      return false;
  }
  return true;
}

std::optional<fs::path> interface_folder(App& app) {
  // An active package takes precedence and its folder is used without the file check made on the
  // shipped one.
  if (const auto& package = active_ui_package(app)) return package->dir;
  fs::path ui = app.rt.resource_dir() / "ui";
  if (!is_file(ui / "mac.dc.html")) return std::nullopt;
  return ui;
}

}  // namespace

void launch_engine(App& app, const runtime::WindowPtr& window, fs::path folder, uint32_t list_depth,
                   std::optional<uint16_t> port) {
  auto ui = interface_folder(app);
  if (!ui) {
    show_status_text(app, window, tr(app, STATUS_UI_MISSING));
    return;
  }
  fs::path drafts = drafts_dir(app);
  // Each value is an argument of its own, so paths with spaces need no quoting. A launch without a
  // requested port passes 0.
  std::vector<std::string> args = {"app",           "--no-browser",
                                   "--list-depth",  std::to_string(list_depth),
                                   "--port",        std::to_string(port.value_or(0)),
                                   "--dir",         folder.string(),
                                   "--ui",          ui->string(),
                                   "--drafts",      drafts.string(),
                                   "--grants-stdin"};
  auto spawned = runtime::spawn_process(app.rt.executable_dir() / "veldra", args);
  if (!spawned) {
    show_status_text(app, window, std::string(tr(app, STATUS_START_FAILED)) + spawned.error());
    return;
  }

  // Both flags are copied out under the lock, so the kill and the path comparison below run
  // without it.
  bool solo = false;
  bool has_entry = false;
  {
    auto state = lock_state(app);
    auto it = state->windows.find(window->label());
    if (it != state->windows.end()) {
      // A launch only replaces an engine that has already ended; dropping its handle is enough.
      it->second.engine = EngineHandle{spawned->child};
      solo = it->second.solo;
      has_entry = true;
    }
  }
  if (!has_entry) {
    // The window went away while its engine started: nothing may outlive it.
    (void)spawned->child->kill();
    return;
  }
  // Only a window that is not solo and works in the drafts folder writes engine.json. This must be
  // settled before folder is moved into the task.
  bool record_port = !solo && paths_equal(folder, drafts);
  spawned->events->discard(runtime::ProcessEvent::Kind::Stdout);  // the engine's is ignored
  auto task = std::make_shared<EngineOutputTask>(EngineOutputTask{app,
                                                                  spawned->events.get(),
                                                                  window,
                                                                  std::move(folder),
                                                                  list_depth,
                                                                  port,
                                                                  record_port,
                                                                  false,
                                                                  {}});
  // Consuming starts last, once the window entry holds the child and the task is complete, since
  // events may arrive on the pool at once.
  spawned->events->consume(app.rt.pool(), [task](const runtime::ProcessEvent* event) {
    return handle_engine_event(*task, event);
  });
}

}  // namespace veldra_desktop
