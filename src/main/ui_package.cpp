#include "main/ui_package.hpp"

#include <mutex>

namespace veldra_desktop {

const std::optional<ActiveUiPackage>& active_ui_package(App&) {
  // No package has been downloaded by this build yet: the shipped interface serves.
  static const std::optional<ActiveUiPackage> ACTIVE_UI_PACKAGE;
  return ACTIVE_UI_PACKAGE;
}

}  // namespace veldra_desktop
