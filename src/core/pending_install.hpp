// The downloaded application update that waits for the exit (defined with the exit path).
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
extern PendingAppInstall PENDING_APP_INSTALL;

}  // namespace veldra_desktop
