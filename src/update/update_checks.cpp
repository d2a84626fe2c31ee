#include "update/update_checks.hpp"

namespace veldra_desktop {

// Not built yet: checks nothing.
void spawn_update_check(App&, bool) {}

}  // namespace veldra_desktop
