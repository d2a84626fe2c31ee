// The downloaded application update that waits for the exit (App::PENDING_APP_INSTALL).
#pragma once

#include <functional>
#include <mutex>
#include <optional>

namespace veldra_desktop {

// The action installs the update and ends the process (relaunching the application when
// asked to).
using InstallAction = std::function<void(bool relaunch)>;
struct PendingAppInstall {
  std::mutex mutex;
  std::optional<InstallAction> action;
};

}  // namespace veldra_desktop
