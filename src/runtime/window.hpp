// One desktop window with its web view. Every public call may come from any thread: it is
// handed to the loop thread, waits there for the result and fails when the window is gone.
// Backends implement the main-thread primitives below and nothing else.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "runtime/loop_handoff.hpp"
#include "runtime/result.hpp"
#include "runtime/types.hpp"

namespace veldra_desktop::runtime {

// The error of a call on a window that was closed (or whose runtime is gone).
Error window_gone(const std::string& label);

class Window : public std::enable_shared_from_this<Window> {
 public:
  virtual ~Window() = default;

  const std::string& label() const { return label_; }

  Status set_title(const std::string& title);
  Result<std::string> title();
  Result<PhysicalPosition> outer_position();
  Result<PhysicalSize> outer_size();
  Result<double> scale_factor();
  Result<bool> is_visible();
  Result<bool> is_minimized();
  Result<bool> is_maximized();
  Result<bool> is_focused();
  std::optional<MonitorInfo> current_monitor();

  Status set_position(PhysicalPosition position);
  Status set_size(PhysicalSize size);
  Status minimize();
  Status unminimize();
  Status maximize();
  Status unmaximize();
  Status set_focus();
  Status close();
  Status start_dragging();

  // Loads a page; url is absolute (http://… or the local scheme).
  Status navigate(const std::string& url);
  // The top page's current URL.
  Result<std::string> url();
  // Runs a script in the top frame without waiting; errors are ignored. From another thread
  // it is queued for the loop, and a window closed by then runs nothing.
  void eval(const std::string& script);

  // The origin of the engine this window belongs to: remote pages are admitted to
  // commands only from it. Empty until the engine announces itself.
  void set_engine_origin(const std::string& origin) {
    std::lock_guard lock(security_mutex_);
    engine_origin_ = origin;
  }
  std::string engine_origin() {
    std::lock_guard lock(security_mutex_);
    return engine_origin_;
  }

  // The random key the page-side bridge sends with every call; fixed at creation.
  const std::string& bridge_key() const { return bridge_key_; }

 protected:
  // Calls are handed to loop; eval needs the window held by a shared_ptr.
  Window(std::string label, std::string bridge_key, LoopHandoffPtr loop)
      : label_(std::move(label)), bridge_key_(std::move(bridge_key)), loop_(std::move(loop)) {}

  // Main-thread primitives. Each do_* runs on the loop thread, right after do_alive() held.
  virtual bool do_alive() = 0;
  virtual Status do_set_title(const std::string& title) = 0;
  virtual Result<std::string> do_title() = 0;
  virtual Result<PhysicalPosition> do_outer_position() = 0;
  virtual Result<PhysicalSize> do_outer_size() = 0;
  virtual Result<double> do_scale_factor() = 0;
  virtual Result<bool> do_is_visible() = 0;
  virtual Result<bool> do_is_minimized() = 0;
  virtual Result<bool> do_is_maximized() = 0;
  virtual Result<bool> do_is_focused() = 0;
  virtual Result<MonitorInfo> do_current_monitor() = 0;
  virtual Status do_set_position(PhysicalPosition position) = 0;
  virtual Status do_set_size(PhysicalSize size) = 0;
  virtual Status do_minimize() = 0;
  virtual Status do_unminimize() = 0;
  virtual Status do_maximize() = 0;
  virtual Status do_unmaximize() = 0;
  virtual Status do_set_focus() = 0;
  virtual Status do_close() = 0;
  virtual Status do_start_dragging() = 0;
  virtual Status do_navigate(const std::string& url) = 0;
  virtual Result<std::string> do_url() = 0;
  virtual void do_eval(const std::string& script) = 0;

 private:
  // fn() on the loop thread while the window still exists; else its error.
  template <class F>
  auto live(F&& fn) -> std::invoke_result_t<F>;

  const std::string label_;
  const std::string bridge_key_;
  const LoopHandoffPtr loop_;
  std::mutex security_mutex_;
  std::string engine_origin_;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace veldra_desktop::runtime
