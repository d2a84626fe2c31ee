// The signature check of a web interface package: a minisign signature by the update key
// whose trusted comment names exactly this version and build.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.hpp"
#include "update/signed_download.hpp"

namespace veldra_desktop {

// signature and pubkey are base64 of the signature file's and the public key file's text;
// expected is the signed name, e.g. "0.1.8-ui.12". Errors of kind Signature.
Status verify_ui_package(const ArchiveSource& package, std::string_view signature,
                         std::string_view pubkey, const std::string& expected);

}  // namespace veldra_desktop
