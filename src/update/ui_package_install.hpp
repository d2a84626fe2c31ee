// Unpacking a web interface package (a gzip-compressed tar whose files lie under "ui/") into
// the package folder dir/<key>, through the staging folder dir/.part-<key>.
//
// Nothing is written outside staging: entries with absolute names or ".." are refused, and
// so are links whose target leads out of staging, hard links to anything outside it, device,
// fifo and socket entries, and any entry that would be written through a link. The package
// may unpack to at most 512 MiB in at most 100,000 entries (UnpackLimits).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "runtime/result.hpp"

namespace veldra_desktop {

struct UnpackLimits {
  std::uint64_t max_bytes = 512ull << 20;  // file contents, as declared and as written
  std::uint64_t max_entries = 100'000;
};

// Replaces dir/<key> with the package's "ui" folder, which must hold the file "mac.dc.html".
// An error before the final rename leaves an earlier dir/<key> in place; staging never
// survives the call.
Status install_ui_package(std::span<const unsigned char> package, const std::filesystem::path& dir,
                          const std::string& key, const UnpackLimits& limits = {});

}  // namespace veldra_desktop
