#include "windows/aux_windows.hpp"

namespace veldra_desktop {

// Not built yet: opens nothing.
void open_aux_window(App&, const std::string&, std::optional<std::string>) {}

}  // namespace veldra_desktop
