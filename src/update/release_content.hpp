// What a release archive must hold before it is kept for the exit: the shell and the engine
// as programs for this machine, read from the entries' headers and first bytes without
// unpacking anything.
#pragma once

#include "runtime/result.hpp"
#include "update/archive_reading.hpp"
#include "update/installation.hpp"

namespace veldra_desktop {

// Each program is the last entry of its name (as unpacking would leave it) at the
// installation's place: a regular file, not a link, executable by its owner, whose first
// bytes are an ELF header of this machine's class, byte order and processor. An error names
// the first program that is not so; a damaged archive is an error too.
Status check_release_programs(const ArchiveSource& archive, const Installation& installation);

}  // namespace veldra_desktop
