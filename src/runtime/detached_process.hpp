// Starting a program that is not waited for (viewers, settings programs): no pipes, its
// standard streams on /dev/null, in a process group of its own. One reaper thread collects
// every such child when it ends, so none is left a zombie.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/result.hpp"

namespace veldra_desktop::runtime {

// Starts program with args; a name without a slash is looked up in PATH. The child gets
// default signal handling, an empty signal mask and no descriptor but 0-2. A program that
// cannot be started gives the error at once (strerror text).
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace veldra_desktop::runtime
