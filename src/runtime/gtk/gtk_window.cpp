// A window's main-thread primitives; the widgets are live whenever one of them runs.
#include <cmath>

#include "runtime/gtk/gtk_backend.hpp"

namespace veldra_desktop::runtime::gtk {

// Carries out a window's operations on the GTK window and WebKit view that attach() hands over and
// detach() forgets. GTK works in logical pixels and callers in physical ones, so positions and
// sizes are multiplied by scale() when read and divided by it when set. Titles pass through
// window_title_text, which cuts at the first NUL, repairs the UTF-8 and then limits the
// characters. A setter's success means the toolkit was given the request, not that the window has
// changed yet.
std::string window_title_text(std::string_view title) {
  // GTK takes a C string of UTF-8; one character never needs more than four bytes, and each
  // byte that is not UTF-8 becomes one replacement character, so this prefix is enough.
  title = title.substr(0, title.find('\0'));
  title = title.substr(0, 4 * MAX_TITLE_CHARS);
  gchar* valid = g_utf8_make_valid(title.data(), static_cast<gssize>(title.size()));
  const gchar* end = valid;
  // Counts characters, not bytes: 2000 two-byte letters are 4000 bytes and pass the cut above
  // whole, then this stops after 1024 letters, at byte 2048.
  for (std::size_t n = 0; n < MAX_TITLE_CHARS && *end; ++n) end = g_utf8_next_char(end);
  std::string out(valid, static_cast<std::size_t>(end - valid));
  g_free(valid);
  return out;
}

// Until attach() runs window_ is null and do_alive() answers false.
GtkWebWindow::GtkWebWindow(GtkRuntime& rt, std::string label, std::string key)
    : Window(std::move(label), std::move(key), rt.main_ptr()), rt_(rt), main_(rt.main_ptr()) {}

GtkWebWindow::~GtkWebWindow() = default;

// Takes over one reference to ucm, which detach() drops; window and view are held as plain
// pointers.
void GtkWebWindow::attach(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* ucm) {
  window_ = window;
  view_ = view;
  ucm_ = ucm;
}

// Signal handlers carry this object as a raw pointer, so they must be gone before it is. Clearing
// the pointers makes do_alive() false and a second call harmless.
void GtkWebWindow::detach() {
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (ucm_) {
    g_signal_handlers_disconnect_by_data(ucm_, this);
    g_object_unref(ucm_);
  }
  window_ = nullptr;
  view_ = nullptr;
  ucm_ = nullptr;
}

// At least 1, also without a window, so the setters can divide by it.
int GtkWebWindow::scale() const {
  return window_ ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1;
}

Status GtkWebWindow::do_set_title(const std::string& title) {
  gtk_window_set_title(window_, window_title_text(title).c_str());
  return {};
}

Result<std::string> GtkWebWindow::do_title() {
  const char* t = gtk_window_get_title(window_);
  return std::string(t ? t : "");
}

Result<PhysicalPosition> GtkWebWindow::do_outer_position() {
  gint x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return PhysicalPosition{x * scale(), y * scale()};
}

Result<PhysicalSize> GtkWebWindow::do_outer_size() {
  gint w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  // A negative value would wrap to a huge unsigned number, so it is held at 0 before the cast.
  return PhysicalSize{static_cast<uint32_t>(std::max(0, w * scale())),
                      static_cast<uint32_t>(std::max(0, h * scale()))};
}

Result<double> GtkWebWindow::do_scale_factor() {
  return static_cast<double>(scale());
}

Result<bool> GtkWebWindow::do_is_visible() {
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != 0;
}

Result<bool> GtkWebWindow::do_is_minimized() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // There is no GdkWindow before the widget is realized; that counts as not minimized.
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkWebWindow::do_is_maximized() {
  return gtk_window_is_maximized(window_) != 0;
}

Result<bool> GtkWebWindow::do_is_focused() {
  return gtk_window_is_active(window_) != 0;
}

Result<MonitorInfo> GtkWebWindow::do_current_monitor() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  std::optional<MonitorInfo> info;
  if (gdk) info = monitor_info(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
  if (!info) return fail("the window is on no monitor");
  return *info;
}

Status GtkWebWindow::do_set_position(PhysicalPosition position) {
  // A double, so that the division keeps its fraction for rounding: x = 301 at scale 2 is 150.5,
  // moves to 151 and reads back as 302.
  const double s = scale();
  gtk_window_move(window_, static_cast<gint>(std::lround(position.x / s)),
                  static_cast<gint>(std::lround(position.y / s)));
  return {};
}

Status GtkWebWindow::do_set_size(PhysicalSize size) {
  const double s = scale();
  // GTK needs a size above zero: width 1 at scale 3 rounds to 0 and becomes 1.
  gint w = std::max<gint>(1, static_cast<gint>(std::lround(size.width / s)));
  gint h = std::max<gint>(1, static_cast<gint>(std::lround(size.height / s)));
  gtk_window_resize(window_, w, h);
  return {};
}

Status GtkWebWindow::do_minimize() {
  gtk_window_iconify(window_);
  return {};
}

Status GtkWebWindow::do_unminimize() {
  gtk_window_deiconify(window_);
  // Deiconifying alone does not ask for the focus; present does, and raises the window.
  gtk_window_present(window_);
  return {};
}

Status GtkWebWindow::do_maximize() {
  gtk_window_maximize(window_);
  return {};
}

Status GtkWebWindow::do_unmaximize() {
  gtk_window_unmaximize(window_);
  return {};
}

Status GtkWebWindow::do_set_focus() {
  gtk_window_present(window_);
  return {};
}

// The window goes when the view agrees to close (its page may keep it).
Status GtkWebWindow::do_close() {
  // Only puts the question; on_view_close destroys the widget later if the view agrees.
  request_page_close(view_);
  return {};
}

Status GtkWebWindow::do_start_dragging() {
  if (!last_press) return fail("no mouse button is held on the window");
  // The window manager takes over the pointer and needs the button, root position and time of the
  // real press.
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press->button), last_press->x_root,
                             last_press->y_root, last_press->time);
  // One press starts one drag; another call fails until a new press is recorded.
  last_press.reset();
  return {};
}

Status GtkWebWindow::do_navigate(const std::string& url) {
  GError* error = nullptr;
  // GLib accepts absolute URIs only, so a bare notes.html fails here, having no scheme.
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, &error)) {
    std::string text = "invalid URL " + url + ": " + error->message;
    g_error_free(error);
    return fail(text);
  }
  webkit_web_view_load_uri(view_, url.c_str());
  return {};
}

Result<std::string> GtkWebWindow::do_url() {
  // Null before anything has been loaded, given back as an empty string.
  const char* uri = webkit_web_view_get_uri(view_);
  return std::string(uri ? uri : "");
}

void GtkWebWindow::do_eval(const std::string& script) {
  // The null world name runs the script among the page's own globals. Without a callback neither
  // its result nor an error it throws comes back.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace veldra_desktop::runtime::gtk
