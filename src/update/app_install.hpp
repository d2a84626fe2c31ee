// Installing a downloaded release in place of the running installation, at exit.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/update_setup.hpp"
#include "runtime/result.hpp"
#include "update/installation.hpp"
#include "update/signed_download.hpp"

namespace veldra_desktop {

// Unpacks the archive into a new folder beside the installation (confined to it, as
// extract_confined says), checks it holds the shell and the engine, syncs it to disk, then
// exchanges it with the installation in one rename, and removes the old tree. Until the
// exchange, any failure removes what was made and leaves the old installation where it was; a
// failure to remove the old tree afterwards is ignored. Leftovers of an interrupted install
// beside the installation go first.
Status install_release(const Installation& installation, const ArchiveSource& archive,
                       const InstallFault& fault = {});

// Removes what interrupted installs left beside the installation folder root (new trees
// never swapped in, old trees never removed), except a folder an install in progress holds.
// Nothing when root is not a folder.
void remove_interrupted_installs(const std::filesystem::path& root);
// The same for the installation around executable_dir, when it is one that updates itself.
void remove_interrupted_installs_beside(const std::filesystem::path& executable_dir);

// What install_app_update_on_exit needs: the installation, the verified archive's file and
// how to start the program again. The download, when given, owns the file: it goes when the
// install is dropped or done.
struct PreparedInstall {
  Installation installation;
  std::filesystem::path archive;
  std::vector<std::string> args;  // the command line after the program's own path
  InstallFault fault;
  std::shared_ptr<DownloadedFile> download;
};

// Installs; on success starts the new program from disk with the same arguments when
// relaunch is set and ends the process with exit code 0. On failure it returns and the
// exit goes on as if nothing had been pending.
void install_app_update_on_exit(const PreparedInstall& prepared, bool relaunch);

}  // namespace veldra_desktop
