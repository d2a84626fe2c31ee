// The yardstick for memory per window: a bare WebKitGTK program with one window and one view
// per page address given, all in one web context with the sandbox on, as the application
// has them. After each view has loaded, an optional script (the next argument after "--run")
// runs in it. Prints "loaded <n>" once every view has, then stays until SIGTERM.
//
//   bench_bare_views URL [--run SCRIPT] [URL [--run SCRIPT]]...
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct View {
  std::string url;
  std::string script;
};

int loaded = 0;
int total = 0;

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto* v = static_cast<const View*>(data);
  if (!v->script.empty()) {
    webkit_web_view_evaluate_javascript(view, v->script.c_str(),
                                        static_cast<gssize>(v->script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  if (++loaded == total) {
    std::printf("loaded %d\n", loaded);
    std::fflush(stdout);
  }
}

gboolean on_term(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("no display\n", stderr);
    return 1;
  }
  static std::vector<View> views;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--run") == 0 && i + 1 < argc && !views.empty()) {
      views.back().script = argv[++i];
    } else {
      views.push_back({argv[i], {}});
    }
  }
  if (views.empty()) {
    std::fputs("usage: bench_bare_views URL [--run SCRIPT]...\n", stderr);
    return 2;
  }
  total = static_cast<int>(views.size());
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  int n = 0;
  for (auto& v : views) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    gtk_window_move(GTK_WINDOW(window), 26 * n, 26 * n);
    ++n;
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &v);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), v.url.c_str());
    gtk_widget_show_all(window);
  }
  g_unix_signal_add(SIGTERM, on_term, nullptr);
  gtk_main();
  return 0;
}
