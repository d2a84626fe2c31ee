// Unpacking a release archive (gzip tar) into a fresh folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "runtime/result.hpp"

namespace veldra_desktop {

// Unpacks archive into the existing folder `into`. Every entry stays inside it: relative
// names without "..", no writing through links, link targets inside too; only files,
// folders, symbolic and hard links. Permissions keep their read and execute bits and the
// owner's write bit (never set-id bits); owners are not restored. A refused entry or a
// damaged archive is an error (kind Other; Disk when writing fails); what was unpacked by
// then stays for the caller to remove.
Status unpack_release(std::string_view archive, const std::filesystem::path& into);

}  // namespace veldra_desktop
