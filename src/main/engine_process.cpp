#include "main/engine_process.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "documents/paths.hpp"
#include "main/app.hpp"
#include "main/data_files.hpp"
#include "main/splash_status.hpp"
#include "main/texts.hpp"
#include "main/utf8_text.hpp"
#include "runtime/json_text.hpp"
#include "update/ui_package.hpp"
#include "update/ui_watchdog.hpp"
#include "windows/aux_windows.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string form_encode(std::string_view value) {
  std::string v(value);
  gchar* escaped = g_uri_escape_string(v.c_str(), nullptr, FALSE);
  std::string out;
  for (const char* p = escaped; *p; ++p) {
    if (p[0] == '%' && p[1] == '2' && p[2] == '0') {
      out += '+';
      p += 2;
    } else {
      out += *p;
    }
  }
  g_free(escaped);
  return out;
}

struct UriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// One form-encoded component: "+" is a space, then percent escapes; none when it does not
// decode.
std::optional<std::string> form_decode(std::string_view part) {
  std::string text(part);
  for (char& c : text)
    if (c == '+') c = ' ';
  gchar* decoded = g_uri_unescape_string(text.c_str(), nullptr);
  if (!decoded) return std::nullopt;
  std::string out(decoded);
  g_free(decoded);
  return out;
}

}  // namespace

std::optional<std::string> find_auth_param(std::string_view query) {
  // Pair by pair: one odd pair must not hide the "auth" after it.
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto key = form_decode(pair.substr(0, eq));
    if (!key || *key != "auth") continue;
    auto value =
        form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (value) return value;
  }
  return std::nullopt;
}

std::optional<EngineTarget> engine_window_url(std::string_view announcement) {
  auto parsed = runtime::parse_json(announcement);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto url = parsed.find("url");
  if (url == parsed.end() || !url->is_string()) return std::nullopt;
  const std::string& text = url->get_ref<const std::string&>();

  // The web view takes a stray "%" (as in "?x=%zz") as it stands, so this does too; the
  // scheme, host and path are held to their exact texts below all the same.
  UriPtr uri(g_uri_parse(text.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED),
                         nullptr));
  if (!uri) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  const char* path = g_uri_get_path(uri.get());
  if (!scheme || std::string_view(scheme) != "http") return std::nullopt;
  if (!host || std::string_view(host) != "127.0.0.1") return std::nullopt;
  if (!path || std::string_view(path) != "/app/index.dc.html") return std::nullopt;

  std::optional<std::string> auth;
  if (const char* query = g_uri_get_query(uri.get())) auth = find_auth_param(query);

  std::string query = "native=1";
  if (const char* perf = std::getenv("VELDRA_PERF"))
    query += "&perf=" + form_encode(utf8_lossy(perf));
  if (auth) query += "&auth=" + form_encode(*auth);

  EngineTarget target;
  int port = g_uri_get_port(uri.get());
  if (port >= 0 && port != 80) target.port = static_cast<uint16_t>(port);
  UriPtr window_uri(g_uri_build(G_URI_FLAGS_ENCODED, "http", g_uri_get_userinfo(uri.get()),
                                "127.0.0.1", target.port ? *target.port : -1, "/app/win.dc.html",
                                query.c_str(), g_uri_get_fragment(uri.get())));
  gchar* built = g_uri_to_string(window_uri.get());
  target.url = built;
  g_free(built);
  target.origin = "http://127.0.0.1";
  if (target.port) target.origin += ":" + std::to_string(*target.port);
  return target;
}

void show_status_text(const runtime::WindowPtr& window, std::string_view text) {
  // Kept, so that a splash page still loading gets it once it has loaded.
  window->eval(keep_status_text(window, text));
}

std::optional<std::string> format_grant_line(std::string_view name, const fs::path& path) {
  const std::string& text = path.native();
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (!path.is_absolute()) return std::nullopt;
  if (text.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  return std::string(name) + " " + text + "\n";
}

bool send_engine_grant(App& app, const std::string& label, std::string_view name,
                       const fs::path& path) {
  auto line = format_grant_line(name, path);
  if (!line) return false;
  auto state = lock_state(app);
  auto it = state->windows.find(label);
  if (it == state->windows.end() || !it->second.engine) return false;
  // Under the lock, so lines never interleave and the engine stays while it is written to;
  // bounded, so an engine that stops reading holds no thread that waits for the state.
  if (!it->second.engine->child->write_stdin_within(*line, ENGINE_GRANT_WRITE_BOUND)) return false;
  auto& granted = it->second.granted;
  if (std::find(granted.begin(), granted.end(), path) == granted.end()) granted.push_back(path);
  return true;
}

namespace {

// The engines of destroyed windows whose delayed stop has not run yet, where the exit finds
// them. Left allocated: a delayed stop may still run while the process ends.
struct DelayedStops {
  struct Waiting {
    runtime::ChildPtr engine;
    runtime::TimerHandle timer;
  };
  std::mutex mutex;
  std::vector<Waiting> waiting;
};

DelayedStops& delayed_stops() {
  static auto* stops = new DelayedStops;
  return *stops;
}

void kill_now(const runtime::ChildPtr& engine) {
  (void)engine->kill();
  BACKGROUND_TASKS.fetch_sub(1);
}

// Held by the stop's timer task: a task cancelled or dropped before it ran still stops its
// engine, when it is let go.
struct StopGuard {
  explicit StopGuard(runtime::ChildPtr e) : engine(std::move(e)) {}
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;
  runtime::ChildPtr engine;
  ~StopGuard() {
    if (engine) kill_now(engine);
  }
};

}  // namespace

void stop_engine_later(App& app, runtime::ChildPtr engine) {
  if (!engine) return;
  BACKGROUND_TASKS.fetch_add(1);
  auto guard = std::make_shared<StopGuard>(engine);
  auto& stops = delayed_stops();
  // Scheduled under the list's lock, so the stop finds its entry even when it runs at once.
  std::lock_guard lock(stops.mutex);
  auto timer = app.rt.timers().after(ENGINE_KILL_DELAY,
                                     [guard] { engine_kill_thread(std::move(guard->engine)); });
  guard.reset();  // only the task holds it now; a task refused is gone, its engine stopped
  if (timer) stops.waiting.push_back({std::move(engine), std::move(timer)});
}

void engine_kill_thread(runtime::ChildPtr engine) {
  if (!engine) return;
  auto& stops = delayed_stops();
  {
    std::lock_guard lock(stops.mutex);
    std::erase_if(stops.waiting,
                  [&](const DelayedStops::Waiting& w) { return w.engine == engine; });
  }
  kill_now(engine);
}

void stop_waiting_engines() {
  auto& stops = delayed_stops();
  std::vector<DelayedStops::Waiting> waiting;
  {
    std::lock_guard lock(stops.mutex);
    waiting.swap(stops.waiting);
  }
  // Cancelling lets the task go, and its guard stops the engine now; a stop that is running
  // already finishes by itself.
  for (auto& w : waiting) (void)w.timer.cancel();
}

namespace {

struct EngineOutputTask {
  App& app;
  runtime::ProcessEvents* events;  // the channel that runs this task, so alive while it runs
  runtime::WindowPtr window;
  fs::path folder;
  uint32_t list_depth;
  std::optional<uint16_t> port;
  bool record_port = false;
  bool announced = false;
  std::string buffer;
};

void on_announced(EngineOutputTask& task, const EngineTarget& target) {
  App& app = task.app;
  if (task.record_port) {
    nlohmann::json record = {{"port", target.port ? nlohmann::json(*target.port) : nullptr}};
    (void)write_json_file(app_data_path(app, "engine.json"), record);
  }
  {
    auto state = lock_state(app);
    auto it = state->windows.find(task.window->label());
    if (it != state->windows.end()) it->second.origin = target.origin;
  }
  task.window->set_engine_origin(target.origin);
  // Armed as the navigation starts, whatever its outcome.
  start_ui_package_watchdog(app, task.window->label());
  if (auto nav = task.window->navigate(target.url); !nav)
    show_status_text(task.window, std::string(tr(STATUS_NAVIGATION_FAILED)) + nav.error());
  // An auxiliary window asked for before any engine had an origin opens on this one.
  std::optional<PendingAux> aux;
  {
    auto state = lock_state(app);
    aux.swap(state->pending_aux);
  }
  if (aux && !show_aux_window(app, aux->kind, aux->tab)) {
    // The window went before its origin was recorded: the request waits for the next one.
    auto state = lock_state(app);
    if (!state->pending_aux) state->pending_aux = std::move(aux);
  }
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
      task.buffer += utf8_lossy(event->data);
      if (auto target = engine_window_url(trim(task.buffer))) {
        task.announced = true;
        task.buffer.clear();
        // What the engine writes from now on is read and dropped, never kept.
        task.events->discard(Kind::Stderr);
        on_announced(task, *target);
      } else if (task.buffer.size() > ENGINE_ANNOUNCE_LIMIT) {
        show_status_text(task.window, tr(STATUS_NO_ANNOUNCEMENT));
        task.buffer.clear();
      }
      return true;
    }
    case Kind::Terminated:
      if (task.port) {
        // Not for a window that is gone (or an application on its way out).
        bool open;
        {
          auto state = lock_state(task.app);
          open = state->windows.count(task.window->label()) > 0;
        }
        if (open) launch_engine(task.app, task.window, task.folder, task.list_depth, std::nullopt);
      } else {
        show_status_text(task.window, tr(STATUS_ENDED_EARLY));
      }
      return false;
  }
  return true;
}

std::optional<fs::path> interface_folder(App& app) {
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
    show_status_text(window, tr(STATUS_UI_MISSING));
    return;
  }
  fs::path drafts = drafts_dir(app);
  std::vector<std::string> args = {"app",           "--no-browser",
                                   "--list-depth",  std::to_string(list_depth),
                                   "--port",        std::to_string(port.value_or(0)),
                                   "--dir",         folder.string(),
                                   "--ui",          ui->string(),
                                   "--drafts",      drafts.string(),
                                   "--grants-stdin"};
  auto spawned = runtime::spawn_process(app.rt.executable_dir() / "veldra", args);
  if (!spawned) {
    show_status_text(window, std::string(tr(STATUS_START_FAILED)) + spawned.error());
    return;
  }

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
  spawned->events->consume(app.rt.pool(), [task](const runtime::ProcessEvent* event) {
    return handle_engine_event(*task, event);
  });
}

}  // namespace veldra_desktop
