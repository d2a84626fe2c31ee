#include "app/app_main.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/window_events.hpp"
#include "core/data_files.hpp"
#include "documents/documents.hpp"
#include "documents/menu_commands.hpp"
#include "main_window/engine_stops.hpp"
#include "main_window/main_windows.hpp"
#include "os/os.hpp"
#include "update/app_install.hpp"
#include "update/app_update.hpp"
#include "update/signed_download.hpp"
#include "update/ui_package.hpp"
#include "update/update_checks.hpp"
#include "update/update_threads.hpp"
#include "update/version_bookkeeping.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {
// A stopped request ends within a second; this is for a thread stuck elsewhere.
constexpr auto UPDATE_WORK_EXIT_BOUND = std::chrono::seconds(10);
}  // namespace

runtime::GeometrySettings window_state_settings(const std::string& identifier) {
  runtime::GeometrySettings s;
  s.file = app_data_dir(identifier) / ".window-state.json";
  s.flags = runtime::GEOMETRY_SIZE | runtime::GEOMETRY_POSITION;
  s.denylist = {"settings", "about", "gestures"};
  s.skip_initial_restore = {"main"};
  s.map_label = map_window_state_label;
  return s;
}

bool choose_english(const std::string& stored_lang, const std::optional<std::string>& system) {
  if (stored_lang == "简体中文") return false;
  if (stored_lang == "English") return true;
  gchar* tag = g_ascii_strdown(system.value_or("zh").c_str(), -1);
  const bool chinese = g_str_has_prefix(tag, "zh");
  g_free(tag);
  return !chinese;
}

Status setup_app(App& app) {
  remove_stale_temporaries(app_data_dir(app.ctx.config.identifier));
  // An old tree can be large: off the main thread.
  app.rt.spawn([dir = app.rt.executable_dir(), data = app_data_dir(app.ctx.config.identifier)] {
    remove_interrupted_installs_beside(dir);
    remove_stale_downloads(data);
  });
  std::optional<runtime::Theme> theme;
  std::string lang;
  {
    auto state = lock_state(app);
    auto storage = read_json_file(app_data_path(app, "web-storage.json"));
    if (storage.is_object())
      for (auto& [key, value] : storage.items()) store_web_storage(*state, key, value);
    auto recent = read_json_file(app_data_path(app, "recent.json"));
    if (recent.is_array()) state->recent = json_string_paths(recent);
    theme = state->settings.theme;
    lang = state->settings.lang;
  }
  app.rt.set_theme(theme);
  app.ENGLISH_UI.store(choose_english(lang, os::system_language()));
  (void)active_ui_package(app);
  if (auto updater = build_app_updater(app); !updater) return updater.failure();
  version_bookkeeping(app);
  start_daily_update_checks(app);

  std::vector<fs::path> documents;
  for (const auto& arg : app.args)
    if (startup_document_filter(arg)) documents.emplace_back(arg);
  if (documents.empty()) {
    (void)create_main_window(app, drafts_dir(app), DRAFTS_LIST_DEPTH);
  } else {
    for (const auto& doc : documents) open_document(app, doc);
  }
  return {};
}

void finish_exit(App& app, bool restart,
                 const std::function<void(std::chrono::milliseconds)>& pause) {
  std::optional<InstallAction> action;
  {
    std::lock_guard lock(app.PENDING_APP_INSTALL.mutex);
    action.swap(app.PENDING_APP_INSTALL.action);
  }
  if (!action) return;
  for (int round = 0; round < EXIT_WAIT_ROUNDS; ++round) {
    if (app.BACKGROUND_TASKS.load() == 0) break;
    if (pause) {
      pause(EXIT_WAIT_STEP);
    } else {
      std::this_thread::sleep_for(EXIT_WAIT_STEP);
    }
  }
  (*action)(restart);
}

void on_run_event(App& app, const runtime::RunEvent& event, bool& restart_requested) {
  using Kind = runtime::RunEvent::Kind;
  if (event.kind == Kind::ExitRequested) {
    if (event.code == runtime::RESTART_EXIT_CODE) restart_requested = true;
    return;
  }
  if (event.kind != Kind::Exit) return;
  // Downloads and the failure dialog's wait end now; the threads are joined below.
  stop_update_work(app.update_work);
  decltype(VeldraData::windows) windows;
  {
    auto state = lock_state(app);
    windows.swap(state->windows);
  }
  for (auto& [label, entry] : windows)
    if (entry.engine && entry.engine->child) (void)entry.engine->child->kill();
  windows.clear();
  // Engines of windows closed just before: their delayed stop must not wait for a process
  // that may end first.
  stop_waiting_engines(app);
  stop_update_timers(app);
  app.data_flush.wait_idle();
  finish_exit(app, restart_requested);
}

bool end_app(App& app, std::chrono::milliseconds update_bound) {
  stop_update_work(app.update_work);
  // Pending timer tasks are dropped (a delayed engine stop that is dropped stops its engine
  // there and then); queued pool tasks still run, and later spawns run on their caller.
  app.rt.end_tasks();
  const bool joined = join_update_work(app.update_work, update_bound);
  stop_waiting_engines(app);
  return joined;
}

void install_app(App& app) {
  app.rt.set_geometry(window_state_settings(app.ctx.config.identifier));
  auto restart_requested = std::make_shared<bool>(false);
  runtime::AppHooks hooks;
  hooks.setup = [&app] { return setup_app(app); };
  hooks.on_run_event = [&app, restart_requested](const runtime::RunEvent& e) {
    on_run_event(app, e, *restart_requested);
  };
  hooks.on_window_event = [&app](const runtime::WindowPtr& w, const runtime::WindowEvent& e) {
    on_window_event(app, w, e);
  };
  hooks.on_invoke = [&app](runtime::Invoke& call) { return dispatch_command(app, call); };
  hooks.on_menu_event = [&app](const std::string& id) { menu_event_listener(app, id); };
  app.rt.set_hooks(std::move(hooks));

  runtime::FrameworkContext context;
  context.assets = &app.ctx.assets;
  context.window_icon = app.ctx.window_icon;
  context.access = &app.ctx.access;
  context.app_name = "Veldra";
  context.app_version = app.ctx.package.version.text();
  // The web views' own data moves with the identifier, like every other file of ours.
  const std::string& identifier = app.ctx.config.identifier;
  context.website_data_dir = app_data_dir(identifier) / "webview";
  if (auto cache = os::user_cache_dir()) context.website_cache_dir = *cache / identifier;
  app.rt.set_context(std::move(context));
}

int app_main(std::unique_ptr<runtime::Runtime> rt, std::vector<std::string> args,
             MainChoices choices) {
  AppContext context(build_app_config(splash_assets()));
  if (choices.adjust_context) choices.adjust_context(context);
  App app{*rt, context, std::move(args), {}, std::move(choices.updates)};
  // Held here so that it goes before the App, as in the tests: its hooks hold the App.
  const std::unique_ptr<runtime::Runtime> framework = std::move(rt);
  install_app(app);
  const int code = framework->run();
  const bool joined = end_app(app, UPDATE_WORK_EXIT_BOUND);
  framework->restart_if_requested();
  if (!joined) {
    // An update thread outlived the bound and may still use what the destructors would
    // free: end without them.
    std::fflush(nullptr);
    _exit(code);
  }
  return code;
}

}  // namespace veldra_desktop
