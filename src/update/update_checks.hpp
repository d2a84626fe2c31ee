// Update checks of the application and its web interface package.
#pragma once

namespace veldra_desktop {

struct App;

// Starts one update check and returns at once; user_initiated shows its outcome.
void spawn_update_check(App& app, bool user_initiated);

}  // namespace veldra_desktop
