// One desktop window with its web view. Every call may come from any thread; the GTK
// backend runs it on the main thread and waits for the result.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/result.hpp"
#include "runtime/types.hpp"

namespace veldra_desktop::runtime {

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Status set_title(const std::string& title) = 0;
  virtual Result<std::string> title() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual std::optional<MonitorInfo> current_monitor() = 0;

  virtual Status set_position(PhysicalPosition position) = 0;
  virtual Status set_size(PhysicalSize size) = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status set_focus() = 0;
  virtual Status close() = 0;
  virtual Status start_dragging() = 0;

  // Loads a page; url is absolute (http://… or the local scheme).
  virtual Status navigate(const std::string& url) = 0;
  // The top page's current URL.
  virtual Result<std::string> url() = 0;
  // Runs a script in the top frame without waiting; errors are ignored.
  virtual void eval(const std::string& script) = 0;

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
  explicit Window(std::string bridge_key) : bridge_key_(std::move(bridge_key)) {}

 private:
  const std::string bridge_key_;
  std::mutex security_mutex_;
  std::string engine_origin_;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace veldra_desktop::runtime
