// Closing a window asks its page first: the page's beforeunload handler may keep the window
// open (its unsaved edits with it). The window goes only when the view agrees to close.
#include "runtime/gtk/gtk_backend.hpp"

namespace veldra_desktop::runtime::gtk {
namespace {

void on_view_close(WebKitWebView*, gpointer data) {
  auto* window = static_cast<GtkWebWindow*>(data);
  if (GtkWindow* widget = window->gtk_window()) {
    // Keeps the window object alive through the destroy handlers.
    auto self = window->shared_from_this();
    gtk_widget_destroy(GTK_WIDGET(widget));
  }
}

// The page's question comes with WebKit's own dialog inside the view; a hidden or minimised
// window would keep it out of sight, and its default answer keeps the page.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    auto* window = static_cast<GtkWebWindow*>(data);
    if (GtkWindow* widget = window->gtk_window()) {
      gtk_widget_show(GTK_WIDGET(widget));
      gtk_window_present(widget);
    }
  }
  return FALSE;
}

}  // namespace

void connect_page_close(GtkWebWindow* window, WebKitWebView* view) {
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), window);
}

void request_page_close(WebKitWebView* view) {
  webkit_web_view_try_close(view);
}

}  // namespace veldra_desktop::runtime::gtk
