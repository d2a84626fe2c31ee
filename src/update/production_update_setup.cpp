// Only the program's main refers to this file, so the test programs, which choose their own
// package step, link without the package update.
#include "core/update_setup.hpp"
#include "update/ui_package_update.hpp"

namespace veldra_desktop {

UpdateSetup production_update_setup() {
  UpdateSetup setup;
  setup.ui_package = update_ui_package;
  return setup;
}

}  // namespace veldra_desktop
