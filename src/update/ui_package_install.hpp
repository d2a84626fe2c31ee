// Unpacking a web interface package (a gzip-compressed tar whose files lie under "ui/") into
// the package folder dir/<key>, through the staging folder dir/.part-<key>.
//
// Only the "ui/" folder of the archive is unpacked, into staging, which becomes the package
// folder: nothing is written outside it and no link in it leads outside it (so none reaches
// the rest of dir). The package may unpack to at most 512 MiB in at most 100,000 entries.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "runtime/file_lock.hpp"
#include "runtime/result.hpp"
#include "update/confined_extract.hpp"

namespace veldra_desktop {

using UnpackLimits = ExtractLimits;

// Replaces dir/<key> with the package's "ui" folder, which must hold the file "mac.dc.html".
// An error before the final rename leaves an earlier dir/<key> in place; staging never
// survives the call. A dir that is a link, or anything but a folder, is refused and left as
// it is. The folder is locked exclusively from its making on (no start-up sweep removes it);
// the lock comes back on success, for the caller to hold until the package is recorded.
Result<runtime::FileLock> install_ui_package(const ArchiveSource& package,
                                             const std::filesystem::path& dir,
                                             const std::string& key,
                                             const UnpackLimits& limits = {});
Result<runtime::FileLock> install_ui_package(std::span<const unsigned char> package,
                                             const std::filesystem::path& dir,
                                             const std::string& key,
                                             const UnpackLimits& limits = {});

}  // namespace veldra_desktop
