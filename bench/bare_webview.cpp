// The yardstick for start-up: a bare WebKitGTK program with one window and one page.
//
//   (no page argument)  the splash page from memory; prints "loaded <ms since process start>"
//                       when it has loaded, then exits.
//   --editor URL        the editor page from an engine that is already running, with the least
//                       bridge the page needs (each call answered null); prints
//                       "state <ms since process start>" at the page's first shell_state call,
//                       then exits.
//
//   --editor URL --docs N DIR
//                       the same, and at the page's first shell_state it hands the page
//                       DIR/d1.md ... DIR/dN.md, one page-hook call each, as the shell hands
//                       over the documents of its command line; prints "docs <ms since process
//                       start>" at the first shell_state that counts N documents open.
//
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

void report(const char* what) {
  std::printf("%s %.0f\n", what, uptime_ms());
  std::fflush(stdout);
  gtk_main_quit();
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) report("loaded");
}

long docs_wanted = -1;  // --docs
std::string docs_dir;
WebKitWebView* the_view = nullptr;

// The "docs" count of a shell_state report, or -1.
long reported_docs(JSCValue* message) {
  JSCValue* args = jsc_value_object_get_property(message, "args");
  long docs = -1;
  if (args && jsc_value_is_object(args)) {
    JSCValue* value = jsc_value_object_get_property(args, "docs");
    if (value && jsc_value_is_number(value)) docs = jsc_value_to_int32(value);
    if (value) g_object_unref(value);
  }
  if (args) g_object_unref(args);
  return docs;
}

// The page's calls arrive as {cmd, args}; the page only needs each one answered.
gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  char* name = jsc_value_to_string(cmd);
  const bool state = std::strcmp(name, "shell_state") == 0;
  g_free(name);
  g_object_unref(cmd);
  webkit_script_message_reply_return_value(reply,
                                           jsc_value_new_null(jsc_value_get_context(message)));
  static bool reported = false, handed = false;
  if (!state || reported) return TRUE;
  if (docs_wanted < 0) {
    reported = true;
    report("state");
    return TRUE;
  }
  if (!handed) {
    handed = true;
    WebKitWebView* view = the_view;
    for (long i = 1; i <= docs_wanted; ++i) {
      const std::string path = docs_dir + "/d" + std::to_string(i) + ".md";
      const std::string script = "window.__veldraOpen && window.__veldraOpen(\"" + path + "\")";
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }
  if (reported_docs(message) >= docs_wanted) {
    reported = true;
    report("docs");
  }
  return TRUE;
}

constexpr const char* BRIDGE = R"JS(
window.__VELDRA_BRIDGE__ = Object.freeze({
  invoke: function (cmd, args) {
    return window.webkit.messageHandlers.veldra.postMessage({ cmd: cmd, args: args || {} });
  }
});)JS";

}  // namespace

int main(int argc, char** argv) {
  bool sandbox = false;
  const char* editor = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sandbox") == 0) sandbox = true;
    if (std::strcmp(argv[i], "--editor") == 0 && i + 1 < argc) editor = argv[++i];
    if (std::strcmp(argv[i], "--docs") == 0 && i + 2 < argc) {
      docs_wanted = std::strtol(argv[++i], nullptr, 10);
      docs_dir = argv[++i];
    }
  }
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("no display\n", stderr);
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_new();
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (editor) {
    WebKitUserScript* script =
        webkit_user_script_new(BRIDGE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "veldra", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::veldra", G_CALLBACK(on_call),
                     nullptr);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  the_view = WEBKIT_WEB_VIEW(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (editor) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), editor);
  } else {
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
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
