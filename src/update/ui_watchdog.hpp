// While a downloaded package is active, every navigation of a main window to the editor page
// arms a watchdog: a page that has not reported its state 20 s later condemns the package
// ("bad") and the application restarts, on the shipped interface or a higher build.
#pragma once

#include <chrono>
#include <string>

namespace veldra_desktop {

struct App;

inline constexpr std::chrono::seconds UI_WATCHDOG_DELAY{20};

// Called after each attempt to navigate a main window to the editor page; arms the watchdog
// on the runtime's timers when a package is active.
void start_ui_package_watchdog(App& app, const std::string& label);

// The watchdog's check: when the window is still there and its page has never reported,
// marks the active package bad and asks for a restart.
void ui_package_watchdog(App& app, const std::string& label);

}  // namespace veldra_desktop
