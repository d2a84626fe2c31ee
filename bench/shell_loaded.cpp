// The application as it ships, for the start-up benchmark: prints "loaded <ms since process
// start>" when the first page of a window has loaded, then exits. With --until-state (taken
// off the command line before the shell sees it) it prints "state <ms since process start>"
// at the editor page's first shell_state call instead, then exits; with --until-docs N it
// prints "docs <ms since process start>" at the first shell_state that counts N documents open. The
// shipped program has no such hooks; this one watches the web views the shell created and the
// commands it is given. Built into bin/, beside the engine and the interface, so the shell finds
// them as the shipped program does.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app_main.hpp"
#include "config/app_config.hpp"
#include "core/app.hpp"
#include "core/update_setup.hpp"
#include "runtime/gtk/gtk_backend.hpp"
#include "runtime/gtk/gtk_runtime.hpp"

namespace {

using namespace veldra_desktop;

double uptime_ms() {
  std::ifstream file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Field 22 (start time in clock ticks since boot) counts from the field after the name.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6 -
         std::strtod(field.c_str(), nullptr) * 1000.0 / sysconf(_SC_CLK_TCK);
}

// what, the time, and the page's address when there is one.
void report(const char* what, runtime::Runtime& rt, const char* page = "") {
  static std::atomic<bool> reported = false;
  if (reported.exchange(true)) return;
  std::printf("%s %.0f %s\n", what, uptime_ms(), page);
  std::fflush(stdout);
  rt.request_exit(0);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  report("loaded", *static_cast<runtime::Runtime*>(data), uri ? uri : "");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> kept;
  bool until_state = false;
  long until_docs = -1;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--until-state") == 0)
      until_state = true;
    else if (i > 0 && i + 1 < argc && std::strcmp(argv[i], "--until-docs") == 0)
      until_docs = std::strtol(argv[++i], nullptr, 10);
    else
      kept.push_back(argv[i]);
  }
  kept.push_back(nullptr);
  std::vector<std::string> args;
  auto created = runtime::create_gtk_runtime(static_cast<int>(kept.size() - 1), kept.data(), &args);
  if (!created) {
    std::fputs("cannot open a display\n", stderr);
    return 101;
  }
  // As the shipped program: the application outlives the loop.
  static runtime::Runtime* const rt = created.release();
  static const AppContext* const ctx = new AppContext(build_app_config(splash_assets()));
  static App* const app = new App{*rt, *ctx, std::move(args), {}, production_update_setup()};
  install_app(*app);
  if (until_docs >= 0) {
    auto invoke = rt->hooks().on_invoke;
    rt->hooks().on_invoke = [invoke, until_docs](runtime::Invoke& call) {
      if (call.cmd == "shell_state" && call.args.is_object()) {
        auto docs = call.args.find("docs");
        if (docs != call.args.end() && docs->is_number_integer() && docs->get<long>() >= until_docs)
          report("docs", *rt);
      }
      return invoke(call);
    };
    return rt->run();
  }
  if (until_state) {
    auto invoke = rt->hooks().on_invoke;
    rt->hooks().on_invoke = [invoke](runtime::Invoke& call) {
      if (call.cmd == "shell_state") report("state", *rt);
      return invoke(call);
    };
    return rt->run();
  }
  // The windows exist once setup has run; their first loads finish later, in the loop.
  auto setup = rt->hooks().setup;
  rt->hooks().setup = [setup] {
    Status status = setup();
    for (const auto& window : rt->windows()) {
      if (auto* view = dynamic_cast<runtime::gtk::GtkWebWindow*>(window.get())) {
        g_signal_connect(view->view(), "load-changed", G_CALLBACK(on_load), rt);
      }
    }
    return status;
  };
  return rt->run();
}
