#include "update/app_install.hpp"

#include <fcntl.h>
#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/atomic_file.hpp"
#include "runtime/detached_process.hpp"
#include "runtime/file_lock.hpp"
#include "update/confined_extract.hpp"
#include "update/signed_download.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

Status step(const InstallFault& fault, InstallStep which) {
  return fault ? fault(which) : Status{};
}

Error disk(const std::string& what, const std::error_code& ec) {
  return fail(ErrorKind::Disk, what + ": " + ec.message());
}

// ".<name>.new-…" beside the installation; ".<name>.old-…" was the old tree's name in the
// installs of earlier versions, which moved it aside before moving the new one in.
std::string side_prefix(const fs::path& root, const char* role) {
  return "." + root.filename().string() + "." + role + "-";
}

// Every file and folder of the tree, then the folder holding it, on disk: after a power cut
// the swapped-in tree is whole, never a tree of empty files.
Status sync_tree(const fs::path& tree) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) break;
    // A link is kept by the folder that holds it.
    if (type == fs::file_type::symlink) continue;
    if (!runtime::sync_entry(it->path()))
      return fail(ErrorKind::Disk, "cannot sync " + it->path().string());
  }
  if (ec) return disk("cannot list " + tree.string(), ec);
  if (!runtime::sync_entry(tree) || !runtime::sync_entry(tree.parent_path()))
    return fail(ErrorKind::Disk, "cannot sync " + tree.string());
  return {};
}

}  // namespace

void remove_interrupted_installs(const fs::path& root) {
  std::error_code ec;
  // Without the installation, a folder beside it may be the only copy left.
  if (!fs::is_directory(root, ec)) return;
  const std::string fresh = side_prefix(root, "new"), old = side_prefix(root, "old");
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(root.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(fresh) || name.starts_with(old)) leftovers.push_back(it->path());
  }
  for (const auto& leftover : leftovers) {
    if (!fs::is_directory(fs::symlink_status(leftover, ec))) {
      fs::remove(leftover, ec);
      continue;
    }
    // An install in progress, of this copy or another, holds its folder until the swap.
    if (auto unheld = runtime::try_exclusive_lock(leftover, false)) fs::remove_all(leftover, ec);
  }
}

void remove_interrupted_installs_beside(const fs::path& executable_dir) {
  if (auto installation = updatable_installation(executable_dir))
    remove_interrupted_installs(installation->root);
}

Status install_release(const Installation& installation, const ArchiveSource& archive,
                       const InstallFault& fault) {
  if (sodium_init() < 0) return fail("cannot start the random source");
  const fs::path& root = installation.root;
  remove_interrupted_installs(root);
  const fs::path fresh = root.parent_path() / (side_prefix(root, "new") + random_suffix());
  std::error_code ec;

  // Held until the swap, so that a start-up sweep (another copy's, or a late one of ours)
  // leaves the tree alone while it is made.
  const auto held = runtime::make_held_folder(fresh);
  if (!held) return held.failure();
  auto give_up = [&](Error error) -> Status {
    std::error_code ignored;
    fs::remove_all(fresh, ignored);
    return error;
  };

  Status done = step(fault, InstallStep::Unpack);
  // The release archive keeps to the same limits as an interface package.
  if (done) done = extract_confined(archive, fresh, ExtractRules{});
  if (!done) return give_up(done.failure());

  done = step(fault, InstallStep::Check);
  if (done && !holds_programs(fresh, installation))
    done = fail("the release holds no " + installation.shell.string() + " and " +
                installation.engine.string());
  if (!done) return give_up(done.failure());

  done = step(fault, InstallStep::Sync);
  if (done) done = sync_tree(fresh);
  if (!done) return give_up(done.failure());

  // One exchange of the two names: at every instant the installation's name holds a whole
  // tree, the old one or the new one.
  done = step(fault, InstallStep::Exchange);
  if (done && ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) != 0)
    done = disk("cannot swap " + fresh.string() + " and " + root.string(),
                std::error_code(errno, std::generic_category()));
  if (!done) return give_up(done.failure());
  (void)runtime::sync_entry(root.parent_path());

  // The old tree now has the new one's former name; what stays of it goes at the next start.
  if (step(fault, InstallStep::RemoveOld)) fs::remove_all(fresh, ec);
  return {};
}

void install_app_update_on_exit(const PreparedInstall& prepared, bool relaunch) {
  if (!install_release(prepared.installation, prepared.archive, prepared.fault)) return;
  // The process ends without running destructors.
  if (prepared.download) prepared.download->remove();
  if (relaunch)
    (void)runtime::spawn_detached(prepared.installation.root / prepared.installation.shell,
                                  prepared.args);
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace veldra_desktop
