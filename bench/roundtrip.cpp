// Command round trip in the real web view, and the time to the editor page's first report.
//
//   (a) 1000 awaited page-to-native calls of a granted command through the whole shell path:
//       the bridge key, the capability check against the compiled-in table, the dispatcher;
//   (b) the same number of calls to a bare script-message handler that replies its argument,
//       in a second view of the same web context (same process model, same sandbox);
//   (c) process start of a copied veldra-desktop to its window title set by the editor
//       page's first shell_state (the copied page reports the title "bench-ready").
//
// Run under `xvfb-run -a`. Argument: the folder holding veldra-desktop, veldra and ui/
// (default: ../bin beside this program).
#include <fcntl.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "bench_tools.hpp"
#include "config/app_config.hpp"
#include "core/app.hpp"
#include "runtime/gtk/gtk_backend.hpp"
#include "runtime/gtk/gtk_runtime.hpp"

namespace {

namespace fs = std::filesystem;
using namespace veldra_desktop;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Smaller with --smoke: only that the benchmark still runs through and prints its figures.
int CALLS = 1000;
int REPEATS = 5;
int STARTS = 5;
constexpr const char* READY_TITLE = "bench-ready";
// As many as a user's recent list holds: recent_files tests each one on the disk.
constexpr int RECENT_ENTRIES = 10;

using bench::median;

std::string list(const std::vector<double>& values, int precision) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(precision);
  for (size_t i = 0; i < values.size(); ++i) out << (i ? " " : "") << values[i];
  return out.str();
}

// ---- (a) and (b): both views in this process ----------------------------------------

// Runs fn on the GTK main thread (from a worker) without waiting.
void post_to_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The body of an async function run in the page of the view that view() gives on the main
// thread; its settled value as JSON, or an error. Called from a worker.
nlohmann::json run_in_page(std::function<WebKitWebView*()> view, const std::string& body) {
  auto done = std::make_shared<std::promise<nlohmann::json>>();
  std::future<nlohmann::json> outcome = done->get_future();
  post_to_main([view, body, done] {
    WebKitWebView* v = view();
    if (!v) {
      done->set_value({{"error", "no view"}});
      return;
    }
    webkit_web_view_call_async_javascript_function(
        v, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<nlohmann::json>>> promise(
              static_cast<std::shared_ptr<std::promise<nlohmann::json>>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            (*promise)->set_value({{"error", error ? error->message : "failed"}});
            if (error) g_error_free(error);
            return;
          }
          char* text = jsc_value_to_json(value, 0);
          (*promise)->set_value(
              {{"ok", nlohmann::json::parse(text ? text : "null", nullptr, false)}});
          g_free(text);
          g_object_unref(value);
        },
        new std::shared_ptr<std::promise<nlohmann::json>>(done));
  });
  if (outcome.wait_for(120s) != std::future_status::ready) return {{"error", "timed out"}};
  return outcome.get();
}

bool wait_loaded(const std::function<WebKitWebView*()>& view, const std::string& url) {
  const std::string check = "return document.readyState === 'complete' && location.href === " +
                            nlohmann::json(url).dump() + ";";
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    if (run_in_page(view, check) == nlohmann::json{{"ok", true}}) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// ms per call over CALLS awaited calls of call (a page expression giving a Promise).
std::string timing_body(const std::string& call) {
  return "const call = " + call +
         ";\n"
         "const first = await call();\n"
         "const t0 = performance.now();\n"
         "for (let i = 0; i < " +
         std::to_string(CALLS) +
         "; i++) await call();\n"
         "return {perCall: (performance.now() - t0) / " +
         std::to_string(CALLS) + ", first: first};";
}

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

// A plain window with one view in context whose only handler, "echo", replies its argument.
GtkWidget* make_echo_window(WebKitWebContext* context, const std::string& url) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "echo", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_window_set_title(GTK_WINDOW(window), "echo");
  // Beside the shell's window, so that neither view is hidden behind the other.
  gtk_window_move(GTK_WINDOW(window), 420, 0);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, url.c_str());
  return window;
}

struct RoundTrip {
  std::vector<double> shell_ms;
  std::vector<double> bare_ms;
  std::string error;
};

RoundTrip measure_round_trips(char* program) {
  RoundTrip out;
  auto rt = runtime::create_gtk_runtime(1, &program);
  if (!rt) {
    out.error = "no display: run under xvfb-run -a";
    return out;
  }
  auto& gtk_rt = dynamic_cast<runtime::gtk::GtkRuntime&>(*rt);
  static const AppContext ctx = build_app_config(splash_assets());
  App app{*rt, ctx, {}, {}};
  char recent_dir[] = "/tmp/veldra-roundtrip-recent-XXXXXX";
  if (!mkdtemp(recent_dir)) {
    out.error = "cannot make a temporary folder";
    return out;
  }
  struct Removed {
    fs::path dir;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } removed{recent_dir};
  {
    auto state = lock_state(app);
    for (int i = 0; i < RECENT_ENTRIES; ++i) {
      fs::path doc = fs::path(recent_dir) / ("document " + std::to_string(i) + ".md");
      std::ofstream(doc) << "# " << i << "\n";
      state->recent.push_back(doc);
    }
  }

  // The shell's own page server stand-in: one page per view, nothing else.
  httplib::Server server;
  server.set_keep_alive_max_count(1);
  const int port = server.bind_to_any_port("127.0.0.1");
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const std::string page = "<!doctype html><title>bench</title>";
  server.Get("/app/win.dc.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html");
  });
  server.Get("/echo.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html");
  });
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);

  // As the application installs it: the real access table and the real dispatcher.
  runtime::FrameworkContext context;
  context.assets = &ctx.assets;
  context.window_icon = ctx.window_icon;
  context.access = &ctx.access;
  context.app_name = "Veldra";
  context.app_version = ctx.package.version.text();
  rt->set_context(std::move(context));

  GtkWidget* echo_window = nullptr;  // main thread only
  std::thread worker;
  runtime::AppHooks hooks;
  hooks.on_invoke = [&app](runtime::Invoke& call) { return dispatch_command(app, call); };
  hooks.setup = [&]() -> Status {
    echo_window = make_echo_window(gtk_rt.web_context(), origin + "/echo.html");
    worker = std::thread([&] {
      auto finish = [&](std::string error) {
        out.error = std::move(error);
        rt->request_exit(0);
      };
      runtime::WindowBuilder builder;
      builder.tmpl.label = "main-1";
      builder.tmpl.url = origin + "/app/win.dc.html";
      builder.tmpl.width = 400;
      builder.tmpl.height = 300;
      builder.tmpl.position = runtime::LogicalPosition{0, 0};
      auto built = rt->build_window(builder);
      if (!built) return finish("cannot build the window: " + built.error());
      runtime::WindowPtr window = *built;
      // The origin the window's engine would have announced.
      window->set_engine_origin(origin);
      auto shell_view = [window]() -> WebKitWebView* {
        return dynamic_cast<runtime::gtk::GtkWebWindow&>(*window).view();
      };
      auto bare_view = [&echo_window]() {
        return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(echo_window)));
      };
      if (!wait_loaded(shell_view, origin + "/app/win.dc.html") ||
          !wait_loaded(bare_view, origin + "/echo.html"))
        return finish("a page did not load");

      const std::string shell =
          timing_body("() => window.__VELDRA_BRIDGE__.invoke('recent_files', {})");
      // The same message shape as the bridge's.
      const std::string bare = timing_body(
          "() => window.webkit.messageHandlers.echo.postMessage({cmd: 'recent_files', args: "
          "{}, key: '" +
          std::string(64, 'a') + "'})");
      for (int r = 0; r < REPEATS; ++r) {
        // Alternating which goes first evens out drift in the machine's load.
        nlohmann::json a, b;
        if (r % 2 == 0) {
          a = run_in_page(shell_view, shell);
          b = run_in_page(bare_view, bare);
        } else {
          b = run_in_page(bare_view, bare);
          a = run_in_page(shell_view, shell);
        }
        // A refused call rejects and fails the loop; the granted one answers a list.
        if (!a.contains("ok") || !a["ok"]["first"].is_array() ||
            a["ok"]["first"].size() != RECENT_ENTRIES)
          return finish("shell round trip failed: " + a.dump());
        if (!b.contains("ok") || !b["ok"]["first"].is_object())
          return finish("bare round trip failed: " + b.dump());
        out.shell_ms.push_back(a["ok"]["perCall"].get<double>());
        out.bare_ms.push_back(b["ok"]["perCall"].get<double>());
      }
      post_to_main([&echo_window] { gtk_widget_destroy(echo_window); });
      rt->request_exit(0);
    });
    return {};
  };
  rt->set_hooks(std::move(hooks));
  rt->run();
  if (worker.joinable()) worker.join();
  server.stop();
  listener.join();
  return out;
}

// ---- (c): a copied program, started from outside ---------------------------------------

bool title_shown(pid_t app) {
  // --all: both conditions (the default is either).
  auto pid = bench::spawn_grouped({"xdotool", "search", "--all", "--pid", std::to_string(app),
                                   "--name", std::string("^") + READY_TITLE + "$"},
                                  bench::with_env({}));
  if (!pid) return false;
  int status = 0;
  waitpid(*pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool exited_within(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Starts {
  std::vector<double> ms;
  std::optional<double> warm_up_ms;
  std::string error;
};

// Copies the program with an editor page whose every report carries READY_TITLE.
std::optional<std::string> prepare_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  for (const char* program : {"veldra-desktop", "veldra"}) {
    fs::copy_file(from / program, to / program, fs::copy_options::overwrite_existing, ec);
    if (ec) return "cannot copy " + (from / program).string() + ": " + ec.message();
  }
  fs::copy(from / "ui", to / "ui", fs::copy_options::recursive, ec);
  if (ec) return "cannot copy " + (from / "ui").string() + ": " + ec.message();
  // The page's report is the one call of shell_state in the interface's scripts.
  const std::string report = "invoke(\"shell_state\", s);";
  for (const auto& entry : fs::recursive_directory_iterator(to / "ui", ec)) {
    if (!entry.is_regular_file()) continue;
    std::string text = read_text(entry.path());
    const size_t at = text.find(report);
    if (at == std::string::npos) continue;
    text.replace(at, report.size(), "s.title = \"" + std::string(READY_TITLE) + "\"; " + report);
    std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << text;
    return std::nullopt;
  }
  return "the editor page's report (" + report + ") was not found in " + (to / "ui").string();
  return std::nullopt;
}

// One start: process start to the ready title, in ms; nullopt on a timeout.
std::optional<double> one_start(const fs::path& bin, const fs::path& data) {
  const auto env = bench::with_env({{"XDG_DATA_HOME", data.string()},
                                    {"LANGUAGE", ""},
                                    {"LC_ALL", ""},
                                    {"LANG", "en_US.UTF-8"},
                                    {"NO_AT_BRIDGE", "1"}});
  const auto t0 = Clock::now();
  auto pid = bench::spawn_grouped({(bin / "veldra-desktop").string()}, env);
  if (!pid) return std::nullopt;
  std::optional<double> ms;
  const auto deadline = t0 + 30s;
  while (Clock::now() < deadline) {
    if (title_shown(*pid)) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    if (waitpid(*pid, nullptr, WNOHANG) == *pid) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  // The application stops its engine on the way out; the group is ours if it does not.
  kill(*pid, SIGTERM);
  if (!exited_within(*pid, 10s)) {
    kill(-*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
  }
  return ms;
}

Starts measure_starts(const fs::path& from) {
  Starts out;
  char pattern[] = "/tmp/veldra-roundtrip-XXXXXX";
  if (!mkdtemp(pattern)) {
    out.error = "cannot make a temporary folder";
    return out;
  }
  const fs::path root = pattern;
  if (auto error = prepare_copy(from, root / "bin")) {
    out.error = *error;
  } else {
    for (int i = 0; i <= STARTS; ++i) {
      // A fresh data folder each time: no stored window state, settings or engine record.
      auto ms = one_start(root / "bin", root / ("data-" + std::to_string(i)));
      if (!ms) {
        out.error = "start " + std::to_string(i) + " did not reach its first shell_state";
        break;
      }
      if (i == 0)
        out.warm_up_ms = *ms;
      else
        out.ms.push_back(*ms);
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return out;
}

fs::path program_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("NO_AT_BRIDGE", "1", 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (bench::take_smoke_flag(args)) {
    CALLS = 20;
    REPEATS = 1;
    STARTS = 1;
  }
  const fs::path bin = !args.empty() ? fs::path(args.front()) : program_dir() / ".." / "bin";

  RoundTrip trips = measure_round_trips(argv[0]);
  if (!trips.error.empty()) {
    std::cerr << "round trip: " << trips.error << "\n";
    return 1;
  }
  const double shell = median(trips.shell_ms);
  const double bare = median(trips.bare_ms);
  std::printf("command round trip, %d sequential awaited calls, %d repeats (ms per call)\n", CALLS,
              REPEATS);
  std::printf(
      "  (a) shell path, recent_files of %d entries from main-1 (key, access table, "
      "dispatcher)\n",
      RECENT_ENTRIES);
  std::printf("      runs: %s  median: %.4f\n", list(trips.shell_ms, 4).c_str(), shell);
  std::printf("  (b) bare script-message echo in a second view, same web context\n");
  std::printf("      runs: %s  median: %.4f\n", list(trips.bare_ms, 4).c_str(), bare);
  std::printf("  ratio (a)/(b): %.3f  (target <= 1.2: %s)\n", shell / bare,
              shell / bare <= 1.2 ? "met" : "NOT met");

  Starts starts = measure_starts(bin);
  if (!starts.error.empty()) {
    std::cerr << "start-up: " << starts.error << "\n";
    return 1;
  }
  std::printf("start-up to the editor page's first shell_state (%s, fresh data folder)\n",
              (bin / "veldra-desktop").lexically_normal().c_str());
  std::printf("  warm-up run (not counted): %.1f ms\n", *starts.warm_up_ms);
  std::printf("  runs: %s ms  median: %.1f ms\n", list(starts.ms, 1).c_str(), median(starts.ms));
  return 0;
}
