// UTF-8 text from bytes of unknown form (file names, process output, the environment).
#pragma once

#include <string>
#include <string_view>

namespace veldra_desktop {

// Text decoded as UTF-8 with invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace veldra_desktop
