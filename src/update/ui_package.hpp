// The downloaded web interface package this run uses, chosen once per run before any
// window exists: the highest "ready" build of the running version, or none (the shipped
// interface serves). The choice also tidies the "ui" folder.
#pragma once

#include <optional>

#include "core/active_ui_package.hpp"

namespace veldra_desktop {

struct App;

// The first call makes the choice; later calls (from any thread) wait for it and see the same
// answer.
const std::optional<ActiveUiPackage>& active_ui_package(App& app);

// The choice itself: reads and prunes "state.json", removes every other folder in "ui" that
// no running copy uses, and keeps the chosen one marked in use for as long as app lasts.
// Nothing is read or written when "ui" does not exist.
std::optional<ActiveUiPackage> init_active_ui_package(App& app);

// Records the active package as "bad"; nothing when none is active.
void mark_active_ui_package_bad(App& app);

}  // namespace veldra_desktop
