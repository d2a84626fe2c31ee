#include "update/ui_watchdog.hpp"

#include "core/app.hpp"
#include "update/ui_package.hpp"

namespace veldra_desktop {

void start_ui_package_watchdog(App& app, const std::string& label) {
  if (!active_ui_package(app)) return;
  // Never cancelled: a window that closes or reports meanwhile makes the check do nothing.
  (void)app.rt.timers().after(UI_WATCHDOG_DELAY,
                              [&app, label] { ui_package_watchdog(app, label); });
}

void ui_package_watchdog(App& app, const std::string& label) {
  bool failed;
  {
    auto state = lock_state(app);
    auto it = state->windows.find(label);
    failed = it != state->windows.end() && it->second.page_state.is_null();
  }
  // The state lock is released before UI_STATE_LOCK is taken.
  if (!failed) return;
  mark_active_ui_package_bad(app);
  app.rt.request_restart();
}

}  // namespace veldra_desktop
