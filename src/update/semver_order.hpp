// Semantic versions of releases: strict parsing and precedence order.
#pragma once

#include <optional>
#include <string>

#include "config/app_config.hpp"

namespace veldra_desktop {

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with well-formed identifiers: dot-separated, non-empty,
// [0-9A-Za-z-] only, numeric pre-release identifiers without leading zeros.
std::optional<SemVer> parse_release_version(const std::string& text);

// Precedence: negative when a comes before b, zero when they rank the same (build metadata
// never counts), positive otherwise.
int compare_precedence(const SemVer& a, const SemVer& b);

inline bool is_newer(const SemVer& candidate, const SemVer& running) {
  return compare_precedence(candidate, running) > 0;
}

}  // namespace veldra_desktop
