// The GTK runtime: start-up, the loop and its run events, the window list, exit and restart.
#include "runtime/gtk/gtk_runtime.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "runtime/close_on_exec.hpp"
#include "runtime/gtk/gtk_backend.hpp"

namespace veldra_desktop::runtime {

// Brings GTK up on a copy of the command line, then runs the main loop, keeps the window list and
// settles how the process exits or restarts. Work for the main thread goes through main_. run()
// queues finish_setup, which calls the hooks and replays the window events held until then, and
// stays in gtk_main until exit_on_main or a failed setup quits it. restart_if_requested reads the
// setup_failed_ that run() leaves behind, so it belongs after run().
std::unique_ptr<Runtime> create_gtk_runtime(int argc, char** argv,
                                            std::vector<std::string>* remaining) {
  std::vector<std::string> args(argv, argv + argc);
  // GTK removes what it understood from the array it is given: give it a copy, so the
  // caller's command line stays whole.
  std::vector<char*> parsed(argv, argv + argc);
  parsed.push_back(nullptr);
  int parsed_count = argc;
  char** parsed_argv = parsed.data();
  gtk::ignore_unusable_user_folders();
  // Global cursor, window positions and monitors need X11.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(&parsed_count, &parsed_argv)) return nullptr;
  if (remaining) {
    remaining->clear();
    // Index 0 is the program's path. With app --display=:1 notes.txt GTK leaves app notes.txt, and
    // remaining gets notes.txt alone.
    for (int i = 1; i < parsed_count && parsed_argv[i]; ++i)
      remaining->emplace_back(parsed_argv[i]);
  }
  return std::make_unique<gtk::GtkRuntime>(std::move(args));
}

namespace gtk {

namespace {

// Resolved to a real path at start, because the link itself keeps following the running image even
// when another file has taken its place. The link is the fallback when it cannot be resolved.
std::filesystem::path program_file() {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  return error ? std::filesystem::path("/proc/self/exe") : path;
}

}  // namespace

GtkRuntime::GtkRuntime(std::vector<std::string> args)
    : args_(std::move(args)), program_(program_file()), main_(std::make_shared<MainThread>()) {
  // Read before apply_theme can change the setting; a later "no theme" starts from this value.
  initial_dark_ = read_prefer_dark();
  dialogs_ = make_gtk_dialogs(*this);
}

GtkRuntime::~GtkRuntime() {
  main_->end();  // releases workers waiting for the main thread
  end_tasks();
  // Windows go before the context their views share.
  destroy_all_quietly();
  if (context_) g_object_unref(context_);
}

WebKitWebContext* GtkRuntime::web_context() {
  // Made with the first view, when the application has given its folders.
  if (!context_) context_ = make_web_context(*this);
  // Callers borrow the pointer; the one reference stays with the runtime until its destructor.
  return context_;
}

Result<WindowPtr> GtkRuntime::build_window(WindowBuilder builder) {
  return call_on_loop(*main_, [&] { return build_gtk_window(*this, std::move(builder)); });
}

// The result is a counted copy made under the lock, so the window object outlives a removal from
// the list, though its widgets may not. An unknown label gives null.
GtkWindowPtr GtkRuntime::find_live(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

WindowPtr GtkRuntime::window(const std::string& label) {
  return find_live(label);
}

std::vector<WindowPtr> GtkRuntime::windows() {
  std::lock_guard lock(windows_mutex_);
  return std::vector<WindowPtr>(windows_.begin(), windows_.end());
}

void GtkRuntime::set_theme(std::optional<Theme> theme) {
  (void)call_on_loop(*main_, [&]() -> Status {
    apply_theme(theme, initial_dark_);
    return {};
  });
}

void GtkRuntime::request_exit(std::optional<int> code) {
  main_->post([this, code] { exit_on_main(code); });
}

void GtkRuntime::request_restart() {
  // Set before the exit is requested, so it is in place when the loop quits. It counts even if an
  // earlier request has already fixed the exit code.
  restart_ = true;
  request_exit(RESTART_EXIT_CODE);
}

void GtkRuntime::exit_on_main(std::optional<int> code) {
  // The first request wins: after an exit with code 3, the one that follows the last window's end
  // changes nothing. The flag is set before the hook runs, so a request made there cannot come
  // back in.
  if (exit_requested_) return;
  exit_requested_ = true;
  exit_code_ = code;
  if (hooks_open_ && hooks().on_run_event) {
    hooks().on_run_event(run_event(RunEvent::Kind::ExitRequested, code));
  }
  main_->end();
  // gtk_main_quit is valid only inside a running gtk_main; the level is 0 outside one.
  if (gtk_main_level() > 0) gtk_main_quit();
}

Dialogs& GtkRuntime::dialogs() {
  return *dialogs_;
}

std::filesystem::path GtkRuntime::executable_dir() {
  std::error_code error;
  // After the file is deleted Linux adds " (deleted)" to the link's text, which leaves the parent
  // folder right.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : exe.parent_path();
}

std::filesystem::path GtkRuntime::resource_dir() {
  const std::filesystem::path dir = executable_dir();
  std::error_code error;
  if (std::filesystem::is_directory(dir / "ui", error)) return dir;
  // From /usr/lib/veldra this gives /usr/share/veldra. The path is worked out as text; nothing
  // checks that the folder exists.
  return (dir / ".." / ".." / "share" / "veldra").lexically_normal();
}

void GtkRuntime::deliver_window_event(const GtkWindowPtr& window, const WindowEvent& event) {
  if (quiet_) return;
  if (!hooks_open_) {
    // The queue holds a counted pointer, so a window closed during setup still exists when its
    // events are replayed.
    early_events_.emplace_back(window, event);
    return;
  }
  notify_window_event(window, event);
}

void GtkRuntime::window_destroyed(const GtkWindowPtr& window) {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    std::erase(windows_, window);
    last = windows_.empty();
  }
  // The lock is released by now: a hook that calls window() or windows() takes the same mutex,
  // which is not recursive.
  if (quiet_) return;
  deliver_window_event(window, window_event(WindowEvent::Kind::Destroyed));
  if (last && !exit_requested_) request_exit(std::nullopt);
}

void GtkRuntime::finish_setup() {
  if (hooks().on_run_event) hooks().on_run_event(run_event(RunEvent::Kind::Ready));
  if (hooks().setup) {
    Status status = hooks().setup();
    if (!status) {
      std::fprintf(stderr, "error while running Veldra desktop application: %s\n",
                   status.error().c_str());
      quiet_ = true;
      exit_requested_ = true;
      exit_code_ = 1;
      main_->end();
      gtk_main_quit();
      return;
    }
  }
  hooks_open_ = true;
  // hooks_open_ is already true, so an event raised by a hook during the replay goes straight out
  // and does not grow the list being walked.
  auto early = std::move(early_events_);
  for (auto& [window, event] : early) deliver_window_event(window, event);
}

void GtkRuntime::destroy_all_quietly() {
  quiet_ = true;
  std::vector<GtkWindowPtr> remaining;
  {
    std::lock_guard lock(windows_mutex_);
    // window_destroyed takes this mutex and shrinks windows_, so the loop walks a copy without the
    // lock. The copy also keeps each window object alive through its destruction.
    remaining = windows_;
  }
  for (const auto& window : remaining) {
    if (GtkWindow* widget = window->gtk_window()) gtk_widget_destroy(GTK_WIDGET(widget));
  }
}

int GtkRuntime::run() {
  // Setup runs inside the loop so that a failure can quit it, and its high priority puts it ahead
  // of posted work, which is attached at default priority.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        static_cast<GtkRuntime*>(data)->finish_setup();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // A session ending or a terminal interrupt quits like closing the last window, so the
  // engines are stopped on the way out.
  std::vector<guint> signal_sources;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(
        sig,
        [](gpointer data) -> gboolean {
          static_cast<GtkRuntime*>(data)->request_exit(std::nullopt);
          // GLib calls this from the loop, not in signal context, so posting is allowed. The
          // source stays so that a second signal is also caught and its id is still valid for the
          // removal below.
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  gtk_main();
  for (guint id : signal_sources) g_source_remove(id);
  main_->end();
  // At this point quiet_ is true only if setup failed; destroy_all_quietly sets it for every exit,
  // so it has to be copied first.
  setup_failed_ = quiet_;
  // Every way out passes here, and the exit hook may end the process (an install).
  if (!setup_failed_) notify_exit();
  destroy_all_quietly();
  return exit_code_.value_or(0);
}

void GtkRuntime::restart_if_requested() {
  if (!restart_ || setup_failed_) return;
  std::vector<char*> argv;
  for (const std::string& arg : args_) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // exec drops whatever stdio still holds in its buffers.
  std::fflush(nullptr);
  (void)close_descriptors_on_exec(STDERR_FILENO + 1);
  // execv returns only when it fails, so reaching the next call means this path could not be
  // started.
  execv(program_.c_str(), argv.data());
  // Gone from its place: the running image is all there is.
  execv("/proc/self/exe", argv.data());
}

}  // namespace gtk
}  // namespace veldra_desktop::runtime
