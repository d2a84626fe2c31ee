/*
 * Works out the installation folder from the folder of the executable and decides whether it may
 * be replaced whole. The path is resolved first; then the layout, the two programs, foreign
 * entries and write access are checked in that order, and the first check that fails gives the
 * ReadOnly error. Nothing is changed on disk, and holds_programs can be asked about another folder
 * laid out the same way.
 */
#include "update/installation.hpp"

#include <unistd.h>

#include <set>
#include <string>

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

Error read_only(const std::string& why) {
  return fail(ErrorKind::ReadOnly, "this installation cannot update itself: " + why);
}

// The first entry of folder whose name is not allowed; empty when there is none.
std::string foreign_entry(const fs::path& folder, const std::set<std::string>& allowed) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!allowed.count(name)) return name;
  }
  // An absent folder holds nothing foreign, but one that cannot be listed counts as foreign, since
  // its content is unknown.
  if (ec && ec != std::errc::no_such_file_or_directory) return "(unreadable)";
  return "";
}

bool executable_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link to a program does not count.
  return fs::is_regular_file(fs::symlink_status(path, ec)) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool holds_programs(const fs::path& folder, const Installation& installation) {
  return executable_file(folder / installation.shell) &&
         executable_file(folder / installation.engine);
}

Result<Installation> updatable_installation(const fs::path& executable_dir) {
  std::error_code ec;
  const fs::path programs = fs::weakly_canonical(executable_dir, ec);
  if (ec) return read_only("its folder cannot be resolved");
  // From /opt/veldra/libexec/veldra this gives /opt/veldra/libexec here and /opt/veldra as root.
  const fs::path libexec = programs.parent_path();
  const fs::path root = libexec.parent_path();
  if (programs.filename() != "veldra" || root.empty() || root == root.root_path() ||
      !fs::is_directory(root / "share" / "veldra" / "ui", ec) || fs::exists(programs / "ui", ec))
    return read_only(programs.string() + " is not an installed program folder");

  Installation found{root, libexec.filename() / "veldra" / SHELL_PROGRAM,
                     libexec.filename() / "veldra" / ENGINE_PROGRAM};
  if (!holds_programs(root, found)) return read_only("the programs are missing");

  // Everything in the folder is replaced: it may hold nothing but our own files.
  struct Rule {
    fs::path folder;
    std::set<std::string> allowed;
  };
  const Rule rules[] = {
      {root, {"bin", libexec.filename().string(), "share"}},
      {root / "bin", {SHELL_PROGRAM}},
      {libexec, {"veldra"}},
      {root / "share", {"veldra", "applications", "mime", "icons", "doc"}},
      {root / "share" / "doc", {"veldra-desktop"}},
  };
  for (const auto& rule : rules)
    if (auto other = foreign_entry(rule.folder, rule.allowed); !other.empty())
      return read_only(root.string() + " is shared with other programs (" +
                       (rule.folder / other).string() + ")");

  // The parent counts too, because replacing an entry of a folder takes write access to that
  // folder.
  if (::access(root.c_str(), W_OK) != 0 || ::access(root.parent_path().c_str(), W_OK) != 0)
    return read_only(root.string() + " is not writable");
  return found;
}

}  // namespace veldra_desktop
