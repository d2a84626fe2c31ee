// The one extractor for downloaded archives (release archives and web interface packages):
// gzip tar into a new folder, with nothing written outside it and nothing in it that leads
// outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/result.hpp"
#include "update/archive_reading.hpp"

namespace veldra_desktop {

struct ExtractLimits {
  std::uint64_t max_bytes = 512ull << 20;  // file contents, as declared and as written
  std::uint64_t max_entries = 100'000;
};

struct ExtractRules {
  ExtractLimits limits;
  // Only entries under this folder of the archive are written, named relative to it; the
  // others are read and dropped. Empty: every entry.
  std::string only;
};

// Unpacks archive into root, which must not exist yet or be an empty folder (not a link): it
// is made here, and on any failure removed at once with everything in it. Refused: names that are absolute or hold "..";
// writing through a link; a symbolic link that, followed as the file system would (through
// the links unpacked before it), leads outside root, and any link that does so once the
// archive has ended; a hard link to anything but a regular file unpacked before it; devices,
// fifos and sockets; more entries or bytes than the rules allow. Permissions keep their read
// and execute bits, lose set-id bits, and always let the owner read, change and remove what
// was unpacked; owners are not restored.
Status extract_confined(const ArchiveSource& archive, const std::filesystem::path& root,
                        const ExtractRules& rules);

}  // namespace veldra_desktop
