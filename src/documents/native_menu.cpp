/*
 * Empty bodies: neither call reads the application or page state.
 */
#include "documents/native_menu.hpp"

namespace veldra_desktop {

void rebuild_recent_menu(App&) {}

void update_view_menu(App&, const nlohmann::json&) {}

}  // namespace veldra_desktop
