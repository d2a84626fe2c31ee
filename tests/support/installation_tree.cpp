#include "support/installation_tree.hpp"

#include <sys/stat.h>

#include <vector>

#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"

namespace veldra_test {
namespace fs = std::filesystem;

void make_installation(const fs::path& root, const std::string& marker) {
  const fs::path programs = root / "libexec" / "veldra";
  for (const char* program : {"veldra-desktop", "veldra"}) {
    // A program of this machine that ends at once, as a release must hold.
    fs::create_directories(programs);
    fs::copy_file("/bin/true", programs / program, fs::copy_options::overwrite_existing);
    chmod((programs / program).c_str(), 0755);
  }
  write_file(root / "share" / "veldra" / "ui" / "mac.dc.html", "<!doctype html>");
  write_file(root / "share" / "veldra" / "marker", marker);
  fs::create_directories(root / "bin");
  fs::create_symlink("../libexec/veldra/veldra-desktop", root / "bin" / "veldra-desktop");
}

std::string pack_folder(const fs::path& root) {
  std::vector<TarEntry> entries;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string name = item.path().lexically_relative(root).string();
    // symlink_status does not follow links; following them would pack bin/veldra-desktop as a
    // second copy of the program.
    const auto status = item.symlink_status();
    // A mode of 0 reaches make_tar as "not set" and comes out as 0755 or 0644.
    const auto mode = static_cast<std::uint32_t>(status.permissions() & fs::perms::mask);
    if (fs::is_symlink(status))
      entries.push_back(symlink(name, fs::read_symlink(item.path()).string()));
    else if (fs::is_directory(status))
      entries.push_back(with_mode(dir(name), mode));
    else
      entries.push_back(with_mode(file(name, read_file(item.path())), mode));
  }
  return make_tar(entries);
}

}  // namespace veldra_test
