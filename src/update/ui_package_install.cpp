/*
 * Fills a staging folder beside the destination and renames it into place, so that nothing is
 * unpacked under the final name. The lock made with the staging folder is kept through the rename
 * and handed to the caller on success.
 */
#include "update/ui_package_install.hpp"

#include "runtime/file_lock.hpp"
#include "update/ui_package_state.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

Result<runtime::FileLock> install_ui_package(const ArchiveSource& package, const fs::path& dir,
                                             const std::string& key, const UnpackLimits& limits) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!is_own_ui_folder(dir))
    return fail(ErrorKind::Refused, dir.string() + " is not a folder of its own");
  const fs::path staging = dir / (".part-" + key);
  // Leftovers of an interrupted install of the same key would otherwise mix with the new files.
  fs::remove_all(staging, ec);
  // Held while it is filled and after it is renamed, so that another copy's start-up sweep
  // leaves it alone until the caller has recorded it.
  auto held = runtime::make_held_folder(staging);
  if (!held) return held.failure();
  if (auto unpacked = extract_confined(package, staging, {limits, "ui"}); !unpacked)
    return unpacked.failure();
  // A lambda, so that its failures also reach the removal of staging below; after a successful
  // rename that removal finds nothing.
  Status done = [&]() -> Status {
    if (!fs::is_regular_file(staging / "mac.dc.html", ec))
      return fail(ErrorKind::NotFound, "the package has no ui/mac.dc.html");
    const fs::path target = dir / key;
    // A rename cannot replace a folder that still has entries, so the earlier package goes first,
    // once the new one has passed the check above.
    fs::remove_all(target, ec);
    fs::rename(staging, target, ec);
    if (ec)
      return fail(ErrorKind::Disk,
                  "cannot move the package to " + target.string() + ": " + ec.message());
    return {};
  }();
  fs::remove_all(staging, ec);
  if (!done) return done.failure();
  return std::move(*held);
}

Result<runtime::FileLock> install_ui_package(std::span<const unsigned char> package,
                                             const fs::path& dir, const std::string& key,
                                             const UnpackLimits& limits) {
  const std::string_view bytes(reinterpret_cast<const char*>(package.data()), package.size());
  return install_ui_package(ArchiveSource(bytes), dir, key, limits);
}

}  // namespace veldra_desktop
