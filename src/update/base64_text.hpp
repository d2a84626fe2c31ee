// Strict base64 (standard alphabet, "=" padding): only the one canonical spelling of the
// bytes is accepted, so no padding left out or added, no stray bits, no white space.
#pragma once

#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace veldra_desktop {

// The decoded bytes.
Result<std::string> decode_base64(std::string_view text);

// Whether bytes are valid UTF-8 (NUL included).
bool is_valid_utf8(std::string_view bytes);

// The decoded bytes, which must also be valid UTF-8.
Result<std::string> decode_base64_text(std::string_view text);

}  // namespace veldra_desktop
