// Descriptors a program started again must not inherit.
#pragma once

namespace veldra_desktop::runtime {

// Marks every open descriptor from `lowest` up close-on-exec, so an exec closes them all
// while a failed exec leaves the process as it was. Libraries open descriptors without the
// flag; a restart would otherwise hand them to the new image, once per restart.
// False when some descriptor could not be marked.
bool close_descriptors_on_exec(int lowest);

}  // namespace veldra_desktop::runtime
