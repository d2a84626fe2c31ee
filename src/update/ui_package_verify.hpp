// The signature check of a web interface package: a minisign signature by the update key
// whose trusted comment names exactly this version and build.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace veldra_desktop {

// signature and pubkey are base64 of the signature file's and the public key file's text;
// expected is the signed name, e.g. "0.1.8-ui.12". Errors of kind Signature.
Status verify_ui_package(std::span<const unsigned char> package, std::string_view signature,
                         std::string_view pubkey, const std::string& expected);

// An optional text written as Some("...") with escapes, or None.
std::string debug_form(const std::optional<std::string>& value);

}  // namespace veldra_desktop
