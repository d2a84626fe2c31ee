#include "update/app_install.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/detached_process.hpp"
#include "update/confined_extract.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

std::string random_suffix() {
  unsigned char bytes[6];
  randombytes_buf(bytes, sizeof bytes);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Status step(const InstallFault& fault, InstallStep which) {
  return fault ? fault(which) : Status{};
}

Error disk(const std::string& what, const std::error_code& ec) {
  return fail(ErrorKind::Disk, what + ": " + ec.message());
}

// ".<name>.new-…" and ".<name>.old-…" beside the installation.
std::string side_prefix(const fs::path& root, const char* role) {
  return "." + root.filename().string() + "." + role + "-";
}

void remove_leftovers(const fs::path& root) {
  std::error_code ec;
  // Without the installation, an old folder beside it may be the only copy left.
  if (!fs::is_directory(root, ec)) return;
  const std::string fresh = side_prefix(root, "new"), old = side_prefix(root, "old");
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(root.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(fresh) || name.starts_with(old)) leftovers.push_back(it->path());
  }
  for (const auto& leftover : leftovers) fs::remove_all(leftover, ec);
}

}  // namespace

Status install_release(const Installation& installation, std::string_view archive,
                       const InstallFault& fault) {
  if (sodium_init() < 0) return fail("cannot start the random source");
  const fs::path& root = installation.root;
  remove_leftovers(root);
  const std::string suffix = random_suffix();
  const fs::path fresh = root.parent_path() / (side_prefix(root, "new") + suffix);
  const fs::path old = root.parent_path() / (side_prefix(root, "old") + suffix);
  std::error_code ec;

  auto give_up = [&](Error error) -> Status {
    std::error_code ignored;
    fs::remove_all(fresh, ignored);
    return error;
  };

  Status done = step(fault, InstallStep::Unpack);
  // The release archive keeps to the same limits as an interface package.
  if (done) done = extract_confined(ArchiveSource(archive), fresh, ExtractRules{});
  if (!done) return give_up(done.failure());

  done = step(fault, InstallStep::Check);
  if (done && !holds_programs(fresh, installation))
    done = fail("the release holds no " + installation.shell.string() + " and " +
                installation.engine.string());
  if (!done) return give_up(done.failure());

  done = step(fault, InstallStep::MoveOldAside);
  if (done) {
    fs::rename(root, old, ec);
    if (ec) done = disk("cannot move " + root.string() + " aside", ec);
  }
  if (!done) return give_up(done.failure());

  done = step(fault, InstallStep::MoveNewIn);
  if (done) {
    fs::rename(fresh, root, ec);
    if (ec) done = disk("cannot move the new installation in", ec);
  }
  if (!done) {
    std::error_code back;
    fs::rename(old, root, back);
    if (back)
      return give_up(disk("cannot move " + old.string() + " back to " + root.string(), back));
    return give_up(done.failure());
  }

  if (step(fault, InstallStep::RemoveOld)) fs::remove_all(old, ec);
  return {};
}

void install_app_update_on_exit(const PreparedInstall& prepared, bool relaunch) {
  if (!install_release(prepared.installation, prepared.archive, prepared.fault)) return;
  if (relaunch)
    (void)runtime::spawn_detached(prepared.installation.root / prepared.installation.shell,
                                  prepared.args);
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace veldra_desktop
