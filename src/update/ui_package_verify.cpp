/*
 * Hands the package to the shared signature check, always with an expected name to match.
 */
#include "update/ui_package_verify.hpp"

namespace veldra_desktop {

Status verify_ui_package(const ArchiveSource& package, std::string_view signature,
                         std::string_view pubkey, const std::string& expected) {
  return verify_signed(package, signature, pubkey, expected, "package");
}

}  // namespace veldra_desktop
