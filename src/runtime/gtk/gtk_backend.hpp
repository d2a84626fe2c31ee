// The GTK backend's runtime and window types; internal to src/runtime/gtk.
//
// Widgets are touched on the main thread only; a window's public calls are handed there by
// the runtime's Window. The runtime's window list is guarded by its own mutex so that
// window(label) and windows() answer from any thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/gtk/main_thread.hpp"
#include "runtime/runtime.hpp"

namespace veldra_desktop::runtime::gtk {

class GtkRuntime;

struct ButtonPress {
  guint button = 0;
  gint x_root = 0;
  gint y_root = 0;
  guint32 time = 0;
};

class GtkWebWindow : public Window {
 public:
  GtkWebWindow(GtkRuntime& rt, std::string label, std::string key);
  ~GtkWebWindow() override;

  std::shared_ptr<GtkWebWindow> shared_from_this() {
    return std::static_pointer_cast<GtkWebWindow>(Window::shared_from_this());
  }

  // Main thread only from here on.
  void attach(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* ucm);
  // Forgets the widgets (they are being destroyed) and disconnects our handlers.
  void detach();
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  GtkRuntime& runtime() { return rt_; }
  MainThreadPtr main_ptr() const { return main_; }
  int scale() const;

  std::optional<ButtonPress> last_press;
  std::optional<PhysicalPosition> last_position;
  std::optional<PhysicalSize> last_size;
  bool iconified = false;
  bool drop_requested = false;  // we asked for the dropped data ourselves
  // Page loads: this load failed; the next load of this address is WebKit's error page; the
  // current load is that error page.
  bool load_failed = false;
  std::optional<std::string> error_page_for;
  bool on_error_page = false;

 private:
  bool do_alive() override { return window_ != nullptr; }
  Status do_set_title(const std::string& title) override;
  Result<std::string> do_title() override;
  Result<PhysicalPosition> do_outer_position() override;
  Result<PhysicalSize> do_outer_size() override;
  Result<double> do_scale_factor() override;
  Result<bool> do_is_visible() override;
  Result<bool> do_is_minimized() override;
  Result<bool> do_is_maximized() override;
  Result<bool> do_is_focused() override;
  Result<MonitorInfo> do_current_monitor() override;
  Status do_set_position(PhysicalPosition position) override;
  Status do_set_size(PhysicalSize size) override;
  Status do_minimize() override;
  Status do_unminimize() override;
  Status do_maximize() override;
  Status do_unmaximize() override;
  Status do_set_focus() override;
  Status do_close() override;
  Status do_start_dragging() override;
  Status do_navigate(const std::string& url) override;
  Result<std::string> do_url() override;
  void do_eval(const std::string& script) override;

  GtkRuntime& rt_;
  MainThreadPtr main_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
};

using GtkWindowPtr = std::shared_ptr<GtkWebWindow>;

class GtkRuntime : public Runtime {
 public:
  explicit GtkRuntime(std::vector<std::string> args);
  ~GtkRuntime() override;

  Result<WindowPtr> build_window(WindowBuilder builder) override;
  WindowPtr window(const std::string& label) override;
  std::vector<WindowPtr> windows() override;
  void set_theme(std::optional<Theme> theme) override;
  void request_exit(std::optional<int> code) override;
  void request_restart() override;
  std::optional<PhysicalPosition> cursor_position() override;
  std::optional<MonitorInfo> monitor_from_point(double x, double y) override;
  std::vector<MonitorInfo> monitors() override;
  Dialogs& dialogs() override;
  std::filesystem::path executable_dir() override;
  std::filesystem::path resource_dir() override;
  int run() override;
  void restart_if_requested() override;

  // Backend internals (main thread unless noted).
  MainThreadPtr main_ptr() const { return main_; }  // any thread
  WebKitWebContext* web_context();
  void deliver_window_event(const GtkWindowPtr& window, const WindowEvent& event);
  void window_destroyed(const GtkWindowPtr& window);

 private:
  void exit_on_main(std::optional<int> code);
  void finish_setup();
  void destroy_all_quietly();
  GtkWindowPtr find_live(const std::string& label);

  const std::vector<std::string> args_;
  // The program file as found at start: a restart starts what lies there then, which after
  // an update is the new program, not the running image.
  const std::filesystem::path program_;
  MainThreadPtr main_;
  WebKitWebContext* context_ = nullptr;
  bool initial_dark_ = false;  // the GTK setting before we touched it
  std::unique_ptr<Dialogs> dialogs_;

  std::mutex windows_mutex_;  // guards windows_ only; never held across a widget call
  std::vector<GtkWindowPtr> windows_;

  // Main thread state.
  bool hooks_open_ = false;  // setup has run: events reach the hooks
  bool quiet_ = false;       // tearing down: no more events
  bool exit_requested_ = false;
  bool setup_failed_ = false;
  std::optional<int> exit_code_;
  std::atomic<bool> restart_{false};
  bool icon_set_ = false;
  std::vector<std::pair<GtkWindowPtr, WindowEvent>> early_events_;

  friend Result<WindowPtr> build_gtk_window(GtkRuntime& rt, WindowBuilder builder);
};

// X refuses a longer title (the request is too long) and the toolkit ends the process over
// it. Titles are cut to this many characters, valid UTF-8, before they reach a window.
inline constexpr std::size_t MAX_TITLE_CHARS = 1024;
std::string window_title_text(std::string_view title);

// Pieces in their own files.
Result<WindowPtr> build_gtk_window(GtkRuntime& rt, WindowBuilder builder);
void register_local_scheme(GtkRuntime& rt, WebKitWebContext* context);
WebKitWebContext* make_web_context(GtkRuntime& rt);
// Before GTK starts: user folder variables that run through a file count as not set for the
// toolkit and the web views.
void ignore_unusable_user_folders();
void connect_bridge(GtkRuntime& rt, const GtkWindowPtr& window, WebKitUserContentManager* ucm);
void connect_file_drop(const GtkWindowPtr& window, GtkWidget* view);
// A close asks the page (its beforeunload handler) and destroys the window when it agrees.
void connect_page_close(GtkWebWindow* window, WebKitWebView* view);
void request_page_close(WebKitWebView* view);
void apply_theme(std::optional<Theme> theme, bool initial_dark);
bool read_prefer_dark();
std::optional<MonitorInfo> monitor_info(GdkMonitor* monitor);
std::unique_ptr<Dialogs> make_gtk_dialogs(GtkRuntime& rt);

}  // namespace veldra_desktop::runtime::gtk
