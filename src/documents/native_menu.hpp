// A native menu kept in step with the recent list and with a page's view state. No menu bar
// is built, so there is nothing to keep in step and both return at once.
#pragma once

#include <nlohmann/json.hpp>

namespace veldra_desktop {

struct App;

void rebuild_recent_menu(App& app);
void update_view_menu(App& app, const nlohmann::json& page_state);

}  // namespace veldra_desktop
