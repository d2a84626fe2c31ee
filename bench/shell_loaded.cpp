// The application as it ships, for the start-up benchmark: prints "loaded <ms since process
// start>" when the first page of a window has loaded, then exits. The shipped program has no
// such hook; this one watches the web views the shell created. Built into bin/, beside the
// engine and the interface, so the shell finds them as the shipped program does.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "config/app_config.hpp"
#include "main/app.hpp"
#include "main/app_main.hpp"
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

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  static bool reported = false;
  if (event != WEBKIT_LOAD_FINISHED || reported) return;
  reported = true;
  std::printf("loaded %.0f\n", uptime_ms());
  std::fflush(stdout);
  static_cast<runtime::Runtime*>(data)->request_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  auto created = runtime::create_gtk_runtime(argc, argv, &args);
  if (!created) {
    std::fputs("cannot open a display\n", stderr);
    return 101;
  }
  // As the shipped program: the application outlives the loop.
  static runtime::Runtime* const rt = created.release();
  static const AppContext* const ctx = new AppContext(build_app_config(splash_assets()));
  static App* const app = new App{*rt, *ctx, std::move(args), {}};
  install_app(*app);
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
