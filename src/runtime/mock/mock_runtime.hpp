// The in-memory backend for tests: scripted windows, monitors, cursor, focus and dialog
// answers, and a log of what the shell did. Deterministic and without a display.
//
// Threads: the thread that calls start() is the main thread; pump() runs its loop. As in the
// real backend, window calls and the runtime's window-system calls made on other threads are
// handed to the loop and wait until pump() runs them (eval is queued without waiting); once
// exit was requested they fail with "event loop has ended". Before start() every call runs
// where it is made. Window events caused on the main thread are delivered at once; those
// caused on other threads (and exit requests) are queued and delivered by pump().
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"

namespace veldra_desktop::runtime {

struct MockLogEntry {
  enum class Kind {
    Created,
    Title,
    Eval,
    Moved,
    Resized,
    Navigated,
    Closed,
    Minimized,
    Unminimized,
    Maximized,
    Unmaximized,
    Focused,
    Theme,
    Dragging
  };
  Kind kind;
  std::string label;
  std::string text;  // title, script, URL or theme ("light", "dark", "system")
};

struct MockWindowState {
  std::string label;
  WindowTemplate tmpl;
  std::vector<std::string> init_scripts;
  std::string title;
  std::string url;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool visible = true, minimized = false, maximized = false, focused = false;
  bool closed = false;
  bool page_keeps_open = false;  // the page's beforeunload answer to a close: stay
  std::vector<std::string> evals;
};

struct InvokeOutcome {
  bool ok = false;
  nlohmann::json value;  // ok
  std::string error;     // !ok
};

class MockRuntime : public Runtime {
 public:
  MockRuntime();
  // Its timers run on this clock.
  explicit MockRuntime(std::unique_ptr<TimerClock> clock);
  ~MockRuntime() override;

  // Runtime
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
  int run() override;  // start(), then pump until the loop ends; returns the exit code
  // Starts nothing: tests read restart_requested().
  void restart_if_requested() override {}

  // Test controls.
  Status start();  // makes the calling thread main, sends Ready, runs the setup hook
  // Delivers queued events; returns after at least `for` has passed with the loop still
  // running, or as soon as the loop has ended.
  void pump(std::chrono::milliseconds for_ = std::chrono::milliseconds(0));
  // Pumps until pred() holds or the timeout passes; returns pred().
  bool pump_until(const std::function<bool()>& pred,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Waits for a result that other threads make while they may need the loop: pumps until it
  // is ready (once the loop ended, just waits); returns whether it is.
  template <class T>
  bool pump_until_ready(const std::future<T>& result,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    return pump_until_ready(
        [&](std::chrono::milliseconds wait) {
          return result.wait_for(wait) == std::future_status::ready;
        },
        timeout);
  }
  // Waits, without pumping, until work is queued for pump(); returns whether any is.
  bool wait_for_work(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  bool loop_ended() const;
  std::optional<int> exit_code() const;
  bool restart_requested() const;

  void set_executable_dir(std::filesystem::path dir);
  void set_resource_dir(std::filesystem::path dir);
  void set_cursor(std::optional<PhysicalPosition> position);
  void set_monitors(std::vector<MonitorInfo> monitors);
  // Fails the next build_window calls with this error while set.
  void fail_builds(std::optional<std::string> error);
  // Makes a window's position or scale factor unreadable.
  void fail_geometry_reads(const std::string& label, bool fail);

  // Window-side events, as the user would cause them.
  void focus(const std::string& label);
  void unfocus(const std::string& label);  // focus goes to another program
  // A menu command chosen by the user, delivered to the menu hook on the loop.
  void choose_menu(const std::string& id);
  void drop_files(const std::string& label, std::vector<std::filesystem::path> paths);
  void user_close(const std::string& label);  // close request, then destroy
  void move(const std::string& label, PhysicalPosition position);
  // The window's current page finishes loading (or fails to): a PageLoaded event.
  void finish_load(const std::string& label, bool success = true);
  void set_visible(const std::string& label, bool visible);  // shown or hidden by the user
  // The page answers every close with "stay" (it has unsaved edits) until set back.
  void set_page_keeps_open(const std::string& label, bool keep);
  // A page call from the window's top frame with the right key; url defaults to the
  // window's current URL.
  std::future<InvokeOutcome> invoke(const std::string& label, const std::string& cmd,
                                    nlohmann::json args = nlohmann::json::object(),
                                    std::optional<std::string> url = std::nullopt,
                                    std::optional<std::string> key = std::nullopt);

  // Dialog answers, taken in order: by the dialog waiting longest, else by the next one
  // shown. A dialog with no answer scripted waits; the end of the loop cancels it.
  void answer_pick_files(std::optional<std::vector<PickedFile>> answer);
  void answer_save_file(std::optional<std::filesystem::path> answer);
  void answer_save_url(std::string url);  // a target the dialog gives as a URL
  void answer_message(bool answer);
  std::vector<std::string> dialog_titles() const;
  std::vector<OpenDialogRequest> open_requests() const;
  std::vector<SaveDialogRequest> save_requests() const;

  // What happened.
  std::vector<MockLogEntry> log() const;
  std::optional<MockWindowState> state(const std::string& label) const;
  std::vector<std::string> evals(const std::string& label) const;
  std::optional<Theme> theme() const;
  bool theme_set() const;

 private:
  Result<WindowPtr> build_on_loop(WindowBuilder builder);
  // ready(wait): whether the result is there after waiting up to wait.
  bool pump_until_ready(const std::function<bool(std::chrono::milliseconds)>& ready,
                        std::chrono::milliseconds timeout);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend class MockWindow;
  friend class MockDialogs;
};

}  // namespace veldra_desktop::runtime
