// The yardstick for start-up: a bare WebKitGTK program with one window and one page from
// memory. Prints "loaded <ms since process start>" when the page has loaded, then exits.
// --sandbox turns the web process sandbox on, as the application has it.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

double uptime_ms() {
  std::ifstream file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6 -
         std::strtod(field.c_str(), nullptr) * 1000.0 / sysconf(_SC_CLK_TCK);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded %.0f\n", uptime_ms());
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  const bool sandbox = argc > 1 && std::strcmp(argv[1], "--sandbox") == 0;
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("no display\n", stderr);
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_new();
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  // The same page the shell shows first, with its two logos, so the comparison measures
  // the shell and not the page.
  const std::string splash = std::string(VELDRA_SOURCE_DIR) + "/splash/";
  gchar* html = nullptr;
  if (!g_file_get_contents((splash + "index.html").c_str(), &html, nullptr, nullptr)) {
    std::fputs("cannot read the splash page\n", stderr);
    return 1;
  }
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, ("file://" + splash).c_str());
  g_free(html);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
