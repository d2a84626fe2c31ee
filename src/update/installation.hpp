// The installation the program runs from, as `cmake --install` lays it out: a folder with
// bin/veldra-desktop (a link), <libexec>/veldra/ holding the shell and the engine, and
// share/ (veldra/ui, the desktop entry, document types, icons). An update replaces that
// folder whole, so it must be a folder of its own and writable.
#pragma once

#include <filesystem>

#include "runtime/result.hpp"

namespace veldra_desktop {

inline constexpr const char* SHELL_PROGRAM = "veldra-desktop";
inline constexpr const char* ENGINE_PROGRAM = "veldra";

struct Installation {
  std::filesystem::path root;    // the installation folder
  std::filesystem::path shell;   // relative to root: <libexec>/veldra/veldra-desktop
  std::filesystem::path engine;  // relative to root: <libexec>/veldra/veldra
};

// The installation around executable_dir when this program may replace it; an error of kind
// ReadOnly otherwise: not an installed layout (a build folder), a folder shared with other
// programs (such as /usr, where the system's package manager installs us), or one the user
// cannot write.
Result<Installation> updatable_installation(const std::filesystem::path& executable_dir);

// Whether folder holds the shell and the engine at the installation's places, as
// executable regular files.
bool holds_programs(const std::filesystem::path& folder, const Installation& installation);

}  // namespace veldra_desktop
