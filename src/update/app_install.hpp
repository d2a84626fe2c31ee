// Installing a downloaded release in place of the running installation, at exit.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"
#include "update/installation.hpp"
#include "update/update_setup.hpp"

namespace veldra_desktop {

// Unpacks the archive into a new folder beside the installation (confined to it, as
// extract_confined says), checks it holds the shell and the engine, then swaps it in: the old
// folder is renamed aside, the new one renamed to the installation's name, and the old one
// removed. Until the new folder has its name, any failure removes what was made and leaves the
// old installation where it was; a failure to remove the old folder afterwards is ignored.
// Leftovers of an interrupted install beside the installation go first.
Status install_release(const Installation& installation, std::string_view archive,
                       const InstallFault& fault = {});

// What install_app_update_on_exit needs: the installation, the verified archive and how to
// start the program again.
struct PreparedInstall {
  Installation installation;
  std::string archive;
  std::vector<std::string> args;  // the command line after the program's own path
  InstallFault fault;
};

// Installs; on success starts the new program from disk with the same arguments when
// relaunch is set and ends the process with exit code 0. On failure it returns and the
// exit goes on as if nothing had been pending.
void install_app_update_on_exit(const PreparedInstall& prepared, bool relaunch);

}  // namespace veldra_desktop
