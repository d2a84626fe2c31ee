// Main windows against bare WebKitGTK, side by side in one run:
//
//   (a) memory: the proportional set size (PSS) of every process of the application (the
//       program, WebKit's network and web processes with their sandbox wrappers, the document
//       engines) with 1 to 8 main windows on the stand-in engine, each showing a document of
//       its own folder; against a bare WebKitGTK program (bench_bare_views) opening the same
//       number of views on the same editor pages, served by as many stand-in engines, whose
//       PSS is counted with it. The figure per further window is the least-squares slope.
//   (b) settings relay: from the moment a page sets its settings to the moment each of 8
//       other windows' pages has the new value, through the whole shell path (the start-up
//       script's relay, the bridge, the access check, the dispatcher, the stored settings and
//       their file, the page hook in each other window); against a bare script-message
//       handler that evaluates one script in 8 other views of the same web context. Times
//       come from the pages' own clocks (performance.timeOrigin + now()), common to all
//       processes of the machine.
//
// Run under `xvfb-run -a` (the screen must be there for the windows). Argument: the folder
// holding veldra-desktop, veldra and ui/ (default: ../bin beside this program); a first
// argument --relay runs (b) alone. A benchmark, not a test: it waits fixed times for memory
// to settle.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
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
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "bench_tools.hpp"
#include "config/app_config.hpp"
#include "core/app.hpp"
#include "main_window/init_script.hpp"
#include "runtime/gtk/gtk_backend.hpp"
#include "runtime/gtk/gtk_runtime.hpp"
#include "runtime/process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace veldra_desktop;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

using bench::median;

struct Sizes {
  int max_windows = 8;
  std::chrono::milliseconds settle = 4s;  // after the last page has loaded, before memory is read
  int samples = 5;                        // memory readings per count, SAMPLE_GAP apart
  int relay_targets = 8;
  int relay_rounds = 40;
  int relay_warm_up = 4;
};
// The smallest: only that the benchmark still runs through and prints its figures.
constexpr Sizes SMOKE{2, 0s, 2, 2, 2, 1};
constexpr auto SAMPLE_GAP = 500ms;
Sizes SIZES;

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

int count_windows(pid_t pid, const std::string& name) {
  std::string cmd = "xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                    " --name '" + name + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  int lines = 0;
  for (int c; (c = fgetc(p)) != EOF;) lines += c == '\n';
  pclose(p);
  return lines;
}

// ---- (a) memory --------------------------------------------------------------------------

struct Folders {
  fs::path root;
  std::vector<fs::path> docs;  // d1.md in w1, d2.md in w2, ...
};

Folders make_folders() {
  char pattern[] = "/tmp/veldra-bench-windows-XXXXXX";
  Folders f;
  if (!mkdtemp(pattern)) return f;
  f.root = pattern;
  for (int i = 1; i <= SIZES.max_windows; ++i) {
    fs::path dir = f.root / "docs" / ("w" + std::to_string(i));
    fs::create_directories(dir);
    fs::path doc = dir / ("d" + std::to_string(i) + ".md");
    std::ofstream(doc) << "# Document " << i << "\n\nSome text to edit.\n";
    f.docs.push_back(doc);
  }
  return f;
}

// SIZES.samples readings of the tree's memory in MiB, SAMPLE_GAP apart.
std::vector<double> memory_samples(const std::vector<pid_t>& roots) {
  std::vector<double> mib;
  for (int i = 0; i < SIZES.samples; ++i) {
    if (i) std::this_thread::sleep_for(SAMPLE_GAP);
    mib.push_back(bench::tree_pss_kib(roots) / 1024.0);
  }
  return mib;
}

// The shell with n windows: MiB per sample, or none when its windows did not all come.
std::optional<std::vector<double>> shell_memory(const fs::path& bin, const Folders& f, int n) {
  std::vector<std::string> argv = {(bin / "veldra-desktop").string()};
  for (int i = 0; i < n; ++i) argv.push_back(f.docs[i].string());
  auto env = bench::with_env({{"XDG_DATA_HOME", (f.root / ("data-" + std::to_string(n))).string()},
                              {"LANGUAGE", ""},
                              {"LC_ALL", ""},
                              {"LANG", "en_US.UTF-8"},
                              {"NO_AT_BRIDGE", "1"}});
  auto pid = bench::spawn_grouped(argv, env);
  if (!pid) return std::nullopt;
  // Each editor page names its window after the document it shows.
  const auto deadline = Clock::now() + 90s;
  bool ready = false;
  while (!ready && Clock::now() < deadline) {
    ready = count_windows(*pid, "^d[0-9]+\\.md$") == n;
    if (!ready) std::this_thread::sleep_for(50ms);
  }
  std::optional<std::vector<double>> mib;
  if (ready) {
    std::this_thread::sleep_for(SIZES.settle);
    mib = memory_samples({*pid});
  }
  bench::stop_group(*pid);
  return mib;
}

struct Engine {
  veldra_desktop::runtime::Spawned spawned;
  std::string url;  // the editor page, as the shell would navigate to it
};

std::optional<Engine> start_engine(const fs::path& bin, const fs::path& dir) {
  auto spawned = veldra_desktop::runtime::spawn_process(
      bin / "veldra",
      {"app", "--no-browser", "--list-depth", "0", "--port", "0", "--dir", dir.string(), "--ui",
       (bin / "ui").string(), "--drafts", dir.string(), "--grants-stdin"});
  if (!spawned) return std::nullopt;
  Engine e{*spawned, {}};
  static const std::regex ANNOUNCEMENT(
      R"re("url":"http://127\.0\.0\.1:(\d+)/[^"]*\?auth=([0-9a-f]+)")re");
  std::string err;
  while (err.find('\n') == std::string::npos) {
    auto event = e.spawned.events->recv();
    if (!event || event->kind == veldra_desktop::runtime::ProcessEvent::Kind::Terminated)
      return std::nullopt;
    if (event->kind == veldra_desktop::runtime::ProcessEvent::Kind::Stderr) err += event->data;
  }
  std::smatch m;
  if (!std::regex_search(err, m, ANNOUNCEMENT)) return std::nullopt;
  e.url = "http://127.0.0.1:" + m[1].str() + "/app/win.dc.html?native=1&auth=" + m[2].str();
  return e;
}

// The bare program with n views on n engines' editor pages: MiB of it and the engines, per
// sample.
std::optional<std::vector<double>> bare_memory(const fs::path& bin, const Folders& f, int n) {
  std::vector<Engine> engines;
  std::vector<std::string> argv = {(bench::program_dir() / "bench_bare_views").string()};
  for (int i = 0; i < n; ++i) {
    auto e = start_engine(bin, f.docs[i].parent_path());
    if (!e) return std::nullopt;
    // The page opens the document as it would when the shell hands it over.
    argv.push_back(e->url);
    argv.push_back("--run");
    argv.push_back("window.__veldraOpen && window.__veldraOpen(" + json(f.docs[i].string()).dump() +
                   ")");
    engines.push_back(std::move(*e));
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  auto pid = bench::spawn_grouped(argv, bench::with_env({{"NO_AT_BRIDGE", "1"}}), out[1]);
  close(out[1]);
  if (!pid) {
    close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buf[256];
  ssize_t got;
  while (text.find('\n') == std::string::npos && (got = read(out[0], buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(got));
  close(out[0]);
  std::optional<std::vector<double>> mib;
  if (text.starts_with("loaded")) {
    std::this_thread::sleep_for(SIZES.settle);
    std::vector<pid_t> roots = {*pid};
    for (const auto& e : engines) roots.push_back(e.spawned.child->pid());
    mib = memory_samples(roots);
  }
  bench::stop_group(*pid);
  for (auto& e : engines) (void)e.spawned.child->kill();
  return mib;
}

// ---- (b) settings relay, both sides in this process --------------------------------------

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

// The body of an async function run in a view's page; {"ok": value} or {"error": text}.
json run_in_page(WebKitWebView* view, const std::string& body) {
  auto done = std::make_shared<std::promise<json>>();
  std::future<json> outcome = done->get_future();
  post_to_main([view, body, done] {
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<json>>> promise(
              static_cast<std::shared_ptr<std::promise<json>>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            (*promise)->set_value({{"error", error ? error->message : "failed"}});
            if (error) g_error_free(error);
            return;
          }
          char* text = jsc_value_to_json(value, 0);
          (*promise)->set_value({{"ok", json::parse(text ? text : "null", nullptr, false)}});
          g_free(text);
          g_object_unref(value);
        },
        new std::shared_ptr<std::promise<json>>(done));
  });
  if (outcome.wait_for(60s) != std::future_status::ready) return {{"error", "timed out"}};
  return outcome.get();
}

bool wait_loaded(WebKitWebView* view) {
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    if (run_in_page(view, "return document.readyState === 'complete' && !!window.__ready;") ==
        json{{"ok", true}})
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Each window its own origin, as each main window has its own engine.
struct Servers {
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;
  std::vector<std::string> origins;
  void add(const std::string& path, const std::string& page) {
    auto s = std::make_unique<httplib::Server>();
    s->set_keep_alive_max_count(1);
    const int port = s->bind_to_any_port("127.0.0.1");
    s->Get(path, [page](const httplib::Request&, httplib::Response& res) {
      // Cross-origin isolated, the pages' clocks are not coarsened to whole milliseconds.
      res.set_header("Cross-Origin-Opener-Policy", "same-origin");
      res.set_header("Cross-Origin-Embedder-Policy", "require-corp");
      res.set_content(page, "text/html");
    });
    httplib::Server* raw = s.get();
    threads.emplace_back([raw] { raw->listen_after_bind(); });
    while (!raw->is_running()) std::this_thread::sleep_for(1ms);
    origins.push_back("http://127.0.0.1:" + std::to_string(port));
    servers.push_back(std::move(s));
  }
  ~Servers() {
    for (auto& s : servers) s->stop();
    for (auto& t : threads) t.join();
  }
};

// The receivers note when the value arrived; the shell's pages get it through the start-up
// script's hook, which announces it with the "veldra-settings" event.
const char* SHELL_PAGE =
    "<!doctype html><title>relay</title><script>window.__arrived = null;"
    "window.addEventListener('veldra-settings', function () {"
    " window.__arrived = performance.timeOrigin + performance.now(); });"
    "window.__ready = true;</script>";
const char* BARE_PAGE =
    "<!doctype html><title>relay</title><script>window.__arrived = null;"
    "window.__veldraStore = function (k, v) { localStorage.setItem(k, v);"
    " window.__arrived = performance.timeOrigin + performance.now();"
    " window.dispatchEvent(new Event(k)); };"
    "window.__ready = true;</script>";

std::vector<WebKitWebView*> bare_views;  // main thread, and read by the worker after setup

gboolean on_relay(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                  gpointer data) {
  // {key, json}: one script, evaluated in every other view.
  char* text = jsc_value_to_json(value, 0);
  json message = json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  const auto* sender = static_cast<WebKitWebView*>(data);
  if (message.is_object()) {
    const std::string script = "window.__veldraStore && window.__veldraStore(" +
                               message["key"].dump() + ", " + message["json"].dump() + ")";
    for (WebKitWebView* v : bare_views)
      if (v != sender)
        webkit_web_view_evaluate_javascript(v, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* null = jsc_value_new_null(context);
  webkit_script_message_reply_return_value(reply, null);
  g_object_unref(null);
  return TRUE;
}

WebKitWebView* make_bare_view(WebKitWebContext* context, const std::string& url, int index) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "relay", nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  g_signal_connect(ucm, "script-message-with-reply-received::relay", G_CALLBACK(on_relay), view);
  g_object_unref(ucm);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
  gtk_window_move(GTK_WINDOW(window), 330 * (index % 5), 540 + 250 * (index / 5));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, url.c_str());
  return view;
}

struct Relay {
  std::vector<double> shell_last, shell_mean, bare_last, bare_mean;
  std::string error;
};

// One round: the sender changes the value, then every receiver is asked until it has it.
// The time until the last receiver had it, and the mean over the receivers, in ms.
std::optional<std::pair<double, double>> relay_round(WebKitWebView* sender,
                                                     const std::vector<WebKitWebView*>& receivers,
                                                     const std::string& send, int round) {
  for (WebKitWebView* r : receivers)
    if (!run_in_page(r, "window.__arrived = null; return true;").contains("ok"))
      return std::nullopt;
  const std::string value = json(json{{"theme", "light"}, {"round", round}}.dump()).dump();
  json sent = run_in_page(sender, "const t0 = performance.timeOrigin + performance.now();" + send +
                                      "(" + value + "); return t0;");
  if (!sent.contains("ok") || !sent["ok"].is_number()) return std::nullopt;
  const double t0 = sent["ok"].get<double>();
  std::vector<double> at;
  const auto deadline = Clock::now() + 10s;
  for (WebKitWebView* r : receivers) {
    for (;;) {
      json got = run_in_page(r, "return window.__arrived;");
      if (got.contains("ok") && got["ok"].is_number()) {
        at.push_back(got["ok"].get<double>() - t0);
        break;
      }
      if (Clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(1ms);
    }
  }
  double sum = 0;
  for (double a : at) sum += a;
  return std::make_pair(*std::max_element(at.begin(), at.end()), sum / at.size());
}

Relay measure_relay(char* program, const fs::path& data_home) {
  Relay out;
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  auto rt = runtime::create_gtk_runtime(1, &program);
  if (!rt) {
    out.error = "no display: run under xvfb-run -a";
    return out;
  }
  auto& gtk_rt = dynamic_cast<runtime::gtk::GtkRuntime&>(*rt);
  static const AppContext ctx = build_app_config(splash_assets());
  App app{*rt, ctx, {}, {}};
  runtime::FrameworkContext context;
  context.assets = &ctx.assets;
  context.window_icon = ctx.window_icon;
  context.access = &ctx.access;
  context.app_name = "Veldra";
  context.app_version = ctx.package.version.text();
  rt->set_context(std::move(context));

  Servers shell_servers, bare_servers;
  for (int i = 0; i <= SIZES.relay_targets; ++i) {
    shell_servers.add("/app/win.dc.html", SHELL_PAGE);
    bare_servers.add("/bare.html", BARE_PAGE);
  }

  std::thread worker;
  runtime::AppHooks hooks;
  hooks.on_invoke = [&app](runtime::Invoke& call) { return dispatch_command(app, call); };
  hooks.setup = [&]() -> Status {
    for (int i = 0; i <= SIZES.relay_targets; ++i)
      bare_views.push_back(
          make_bare_view(gtk_rt.web_context(), bare_servers.origins[i] + "/bare.html", i));
    worker = std::thread([&] {
      auto finish = [&](std::string error) {
        out.error = std::move(error);
        rt->request_exit(0);
      };
      std::vector<WebKitWebView*> shell_views;
      std::vector<runtime::WindowPtr> windows;
      for (int i = 0; i <= SIZES.relay_targets; ++i) {
        runtime::WindowBuilder builder;
        builder.tmpl.label = "main-" + std::to_string(i + 1);
        builder.tmpl.url = shell_servers.origins[i] + "/app/win.dc.html";
        builder.tmpl.width = 320;
        builder.tmpl.height = 240;
        builder.tmpl.position = runtime::LogicalPosition{330.0 * (i % 5), 250.0 * (i / 5)};
        builder.init_scripts.push_back(build_init_script(app, "main"));
        auto built = rt->build_window(builder);
        if (!built) return finish("cannot build a window: " + built.error());
        (*built)->set_engine_origin(shell_servers.origins[i]);
        shell_views.push_back(dynamic_cast<runtime::gtk::GtkWebWindow&>(**built).view());
        windows.push_back(*built);
      }
      for (WebKitWebView* v : shell_views)
        if (!wait_loaded(v)) return finish("a shell page did not load");
      for (WebKitWebView* v : bare_views)
        if (!wait_loaded(v)) return finish("a bare page did not load");

      const std::vector<WebKitWebView*> shell_receivers(shell_views.begin() + 1, shell_views.end());
      const std::vector<WebKitWebView*> bare_receivers(bare_views.begin() + 1, bare_views.end());
      const std::string shell_send = "((v) => localStorage.setItem('veldra-settings', v))";
      const std::string bare_send =
          "((v) => window.webkit.messageHandlers.relay.postMessage({key: 'veldra-settings', "
          "json: v}))";
      for (int round = 0; round < SIZES.relay_warm_up + SIZES.relay_rounds; ++round) {
        // Alternating which goes first evens out drift in the machine's load.
        std::optional<std::pair<double, double>> a, b;
        if (round % 2 == 0) {
          a = relay_round(shell_views[0], shell_receivers, shell_send, round);
          b = relay_round(bare_views[0], bare_receivers, bare_send, round);
        } else {
          b = relay_round(bare_views[0], bare_receivers, bare_send, round);
          a = relay_round(shell_views[0], shell_receivers, shell_send, round);
        }
        if (!a) return finish("the shell's relay did not arrive in round " + std::to_string(round));
        if (!b) return finish("the bare relay did not arrive in round " + std::to_string(round));
        if (round < SIZES.relay_warm_up) continue;
        out.shell_last.push_back(a->first);
        out.shell_mean.push_back(a->second);
        out.bare_last.push_back(b->first);
        out.bare_mean.push_back(b->second);
      }
      rt->request_exit(0);
    });
    return {};
  };
  rt->set_hooks(std::move(hooks));
  rt->run();
  if (worker.joinable()) worker.join();
  return out;
}

// Prints the memory table; non-zero when a run failed.
int report_memory(const fs::path& bin, const Folders& folders) {
  std::printf(
      "memory of all processes (PSS, MiB), n main windows / n bare views; median of %d "
      "readings %lld ms apart (min-max)\n",
      SIZES.samples, static_cast<long long>(SAMPLE_GAP.count()));
  std::printf("   n  shell                  bare                   shell-bare\n");
  std::vector<double> ns, shell, bare;
  for (int n = 1; n <= SIZES.max_windows; ++n) {
    // Alternating which goes first evens out drift in the machine's load.
    std::optional<std::vector<double>> s, b;
    if (n % 2) {
      s = shell_memory(bin, folders, n);
      b = bare_memory(bin, folders, n);
    } else {
      b = bare_memory(bin, folders, n);
      s = shell_memory(bin, folders, n);
    }
    if (!s || !b) {
      std::cerr << "memory with " << n << " windows: " << (!s ? "the shell's" : "the bare")
                << " windows did not all come\n";
      return 1;
    }
    ns.push_back(n);
    shell.push_back(median(*s));
    bare.push_back(median(*b));
    std::printf("  %2d  %-21s  %-21s  %+7.1f\n", n, bench::spread(*s, 1).c_str(),
                bench::spread(*b, 1).c_str(), shell.back() - bare.back());
    std::fflush(stdout);
  }
  const double shell_per = slope(ns, shell), bare_per = slope(ns, bare);
  std::printf("  per further window (least-squares slope): shell %.1f MiB, bare %.1f MiB\n",
              shell_per, bare_per);
  std::printf("  difference %.1f MiB per window (target <= 5: %s)\n", shell_per - bare_per,
              shell_per - bare_per <= 5 ? "met" : "NOT met");

  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("NO_AT_BRIDGE", "1", 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (bench::take_smoke_flag(args)) SIZES = SMOKE;
  const bool relay_only = !args.empty() && args.front() == "--relay";
  if (relay_only) args.erase(args.begin());
  const fs::path bin = !args.empty() ? fs::path(args.front()) : bench::program_dir() / ".." / "bin";
  Folders folders = make_folders();
  if (folders.root.empty()) {
    std::cerr << "cannot make a temporary folder\n";
    return 1;
  }
  if (!relay_only) {
    if (int failed = report_memory(bin, folders)) return failed;
  }

  Relay relay = measure_relay(argv[0], folders.root / "data-relay");
  std::error_code ec;
  fs::remove_all(folders.root, ec);
  if (!relay.error.empty()) {
    std::cerr << "relay: " << relay.error << "\n";
    return 1;
  }
  const double shell_last = median(relay.shell_last), bare_last = median(relay.bare_last);
  std::printf("settings relay to %d other windows, %d rounds (ms, median)\n", SIZES.relay_targets,
              SIZES.relay_rounds);
  std::printf("  shell: last window %.3f, mean over the windows %.3f\n", shell_last,
              median(relay.shell_mean));
  std::printf("  bare:  last view %.3f, mean over the views %.3f\n", bare_last,
              median(relay.bare_mean));
  std::printf("  ratio (last) %.2f (target <= 1.3: %s)\n", shell_last / bare_last,
              shell_last / bare_last <= 1.3 ? "met" : "NOT met");
  return 0;
}
