// Builds a GTK window with its web view from a WindowBuilder and wires its events.
#include <cmath>

#include "runtime/gtk/gtk_backend.hpp"

namespace veldra_desktop::runtime::gtk {
namespace {

// Builds a window with its web view and turns GTK and WebKit signals into the runtime's window
// events. build_gtk_window validates the builder, prepares the content manager, creates the
// widgets, connects the signals and lists the window before it starts the first load, so that no
// event comes from a half-made window. Handlers receive the window as a raw pointer and take a
// shared one to deliver events, because the application may close the window in response. The two
// load handlers share flags on the window that keep a failed load and its error page from being
// reported as loaded.
GtkWebWindow* from(gpointer data) {
  return static_cast<GtkWebWindow*>(data);
}

void deliver(gpointer data, WindowEvent event) {
  GtkWindowPtr self = from(data)->shared_from_this();
  self->runtime().deliver_window_event(self, event);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  deliver(data, window_event(WindowEvent::Kind::CloseRequested));
  // The page may keep the window; it is destroyed when the view closes.
  WebKitWebView* view = from(data)->view();
  if (!view) return FALSE;
  request_page_close(view);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  // The runtime's list may hold the last other reference, and window_destroyed erases it.
  GtkWindowPtr self = from(data)->shared_from_this();
  // Before the Destroyed event, so a handler that calls the window gets "window is closed" and
  // does not touch a dying widget.
  self->detach();
  self->runtime().window_destroyed(self);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  deliver(data, window_event(WindowEvent::Kind::Focused));
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  deliver(data, window_event(WindowEvent::Kind::Unfocused));
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  GtkWindowPtr self = from(data)->shared_from_this();
  const int s = self->scale();
  gint x = 0, y = 0;
  // The same source as outer_position(), so the event and the query agree.
  gtk_window_get_position(self->gtk_window(), &x, &y);
  PhysicalPosition position{x * s, y * s};
  PhysicalSize size{static_cast<uint32_t>(std::max(0, event->width * s)),
                    static_cast<uint32_t>(std::max(0, event->height * s))};
  if (self->last_position != position && self->gtk_window()) {
    // Stored before delivery, so a configure event raised by the handler does not report the same
    // position again.
    self->last_position = position;
    WindowEvent moved = window_event(WindowEvent::Kind::Moved);
    moved.position = position;
    self->runtime().deliver_window_event(self, moved);
  }
  // The Moved handler may have closed the window; gtk_window() is then null and no resize is sent.
  if (self->last_size != size && self->gtk_window()) {
    self->last_size = size;
    WindowEvent resized = window_event(WindowEvent::Kind::Resized);
    resized.size = size;
    self->runtime().deliver_window_event(self, resized);
  }
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  // GTK sends a double click's extra event besides the ordinary presses; only the ordinary ones
  // are recorded.
  if (event->type == GDK_BUTTON_PRESS) {
    from(data)->last_press =
        ButtonPress{event->button, static_cast<gint>(std::lround(event->x_root)),
                    static_cast<gint>(std::lround(event->y_root)), event->time};
  }
  return FALSE;  // WebKit still gets the press
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  from(data)->last_press.reset();
  return FALSE;
}

void deliver_page_loaded(GtkWebWindow* window, std::string url, bool success) {
  WindowEvent loaded = window_event(WindowEvent::Kind::PageLoaded);
  loaded.url = std::move(url);
  loaded.success = success;
  GtkWindowPtr self = window->shared_from_this();
  self->runtime().deliver_window_event(self, loaded);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  GtkWebWindow* window = from(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) {
    // WebKit shows a failed load's error page as a load of the failed address.
    window->load_failed = false;
    // After a load of address A fails, error_page_for holds A, and the next start at A is taken
    // for the error page, whose end is not reported.
    window->on_error_page = window->error_page_for && uri && *window->error_page_for == uri;
    // Good for one start only, so a later retry of the same address counts as a real load.
    window->error_page_for.reset();
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  // A failed load ends here too; it was reported when it failed.
  const bool report = !window->load_failed && !window->on_error_page;
  window->load_failed = false;
  window->on_error_page = false;
  if (report) deliver_page_loaded(window, uri ? uri : "", true);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
  GtkWebWindow* window = from(data);
  // Set for cancelled loads too: they also end in LOAD_FINISHED, which would otherwise report
  // success.
  window->load_failed = true;
  // A load replaced by another is no failure, and the error page itself reports nothing.
  if (window->on_error_page ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return FALSE;
  }
  const std::string url = failing_uri ? failing_uri : "";
  // WebKit shows no error page for an interruption by policy. Remembering the address would hide
  // the next real load of it.
  if (!g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    window->error_page_for = url;
  }
  deliver_page_loaded(window, url, false);
  return FALSE;  // WebKit shows its error page
}

GdkPixbuf* icon_pixbuf(std::span<const unsigned char> rgba) {
  constexpr int SIDE = 16;
  // Exactly 16 * 16 * 4 = 1024 bytes of RGBA; with any other size, an empty one included, the
  // window gets no icon here.
  if (rgba.size() != SIDE * SIDE * 4) return nullptr;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, SIDE, SIDE, SIDE * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

bool is_absolute(const std::string& url) {
  return g_uri_peek_scheme(url.c_str()) != nullptr;
}

void add_start_script(WebKitUserContentManager* ucm, const std::string& source) {
  // Runs before the page's own scripts, and in the top frame only: embedded frames do not get it.
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

void apply_template(GtkWindow* window, const WindowTemplate& t) {
  gtk_window_set_title(window, window_title_text(t.title).c_str());
  // A width of 0.4 rounds to 0 and is raised to 1.
  const gint width = std::max(1, static_cast<gint>(std::lround(t.width)));
  const gint height = std::max(1, static_cast<gint>(std::lround(t.height)));
  gtk_window_set_default_size(window, width, height);
  // A fixed window takes its size request, not its default size.
  if (!t.resizable) gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  if (t.min_width || t.min_height) {
    GdkGeometry geometry{};
    // 0 means no minimum on that side: a min_width of 400 alone gives 400x0.
    geometry.min_width = t.min_width ? static_cast<gint>(std::lround(*t.min_width)) : 0;
    geometry.min_height = t.min_height ? static_cast<gint>(std::lround(*t.min_height)) : 0;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, t.decorations);
  gtk_window_set_resizable(window, t.resizable);
  gtk_window_set_focus_on_map(window, t.focused);
  if (t.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else if (t.position) {
    // Used without scaling, as application pixels, unlike set_position; centering takes precedence
    // over it.
    gtk_window_move(window, static_cast<gint>(std::lround(t.position->x)),
                    static_cast<gint>(std::lround(t.position->y)));
  }
  if (t.transparent) {
    // An alpha visual where the screen has one; the window draws no background of its own.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window))))
      gtk_widget_set_visual(GTK_WIDGET(window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }
}

// What the window manager offers: GTK has no switch for minimising and maximising alone.
void apply_functions(GtkWindow* window, const WindowTemplate& t) {
  // With both allowed, the window manager's defaults stand.
  if (t.minimizable && t.maximizable) return;
  // The functions are set on the GdkWindow, which exists only once realized. Realizing also fixes
  // the visual, so apply_template must have run before.
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return;
  int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
  if (t.resizable) functions |= GDK_FUNC_RESIZE;
  if (t.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (t.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

}  // namespace

Result<WindowPtr> build_gtk_window(GtkRuntime& rt, WindowBuilder builder) {
  if (auto valid = rt.validate(builder); !valid) return fail(valid.error());
  const WindowTemplate& t = builder.tmpl;
  auto window = std::make_shared<GtkWebWindow>(rt, t.label, new_bridge_key());

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  add_start_script(ucm, bridge_script(window->bridge_key()));
  for (const std::string& script : builder.init_scripts) add_start_script(ucm, script);
  connect_bridge(rt, window, ucm);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", rt.web_context(),
                                            "user-content-manager", ucm, nullptr));
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view), FALSE);
  GtkWindow* gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));
  apply_template(gtk_window, t);
  if (t.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (GdkPixbuf* icon = icon_pixbuf(rt.context().window_icon)) {
    gtk_window_set_icon(gtk_window, icon);
    if (!rt.icon_set_) {
      gtk_window_set_default_icon(icon);
      rt.icon_set_ = true;
    }
    g_object_unref(icon);
  }
  window->attach(gtk_window, view, ucm);

  GtkWebWindow* data = window.get();
  g_signal_connect(gtk_window, "delete-event", G_CALLBACK(on_delete), data);
  g_signal_connect(gtk_window, "destroy", G_CALLBACK(on_destroy), data);
  g_signal_connect(gtk_window, "focus-in-event", G_CALLBACK(on_focus_in), data);
  g_signal_connect(gtk_window, "focus-out-event", G_CALLBACK(on_focus_out), data);
  g_signal_connect(gtk_window, "configure-event", G_CALLBACK(on_configure), data);
  gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), data);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), data);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), data);
  if (t.file_drop) connect_file_drop(window, GTK_WIDGET(view));
  connect_page_close(data, view);

  {
    std::lock_guard lock(rt.windows_mutex_);
    rt.windows_.push_back(window);
  }
  if (GeometryStore* store = rt.geometry()) store->on_created(*window);

  webkit_web_view_load_uri(view, is_absolute(t.url) ? t.url.c_str() : local_url(t.url).c_str());
  apply_functions(gtk_window, t);
  if (t.visible) {
    gtk_widget_show_all(GTK_WIDGET(gtk_window));
    if (t.focused) gtk_window_present(gtk_window);
  } else {
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(GTK_WIDGET(gtk_window));
  }
  return WindowPtr(window);
}

}  // namespace veldra_desktop::runtime::gtk
