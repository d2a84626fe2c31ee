/*
 * Walks a folder recursively and maps relative paths to kind and content, so two snapshots can be
 * compared with ==.
 */
#include "support/tree_snapshot.hpp"

#include "support/temp_dir.hpp"

namespace veldra_test {
namespace fs = std::filesystem;

std::map<std::string, std::string> tree_snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto rel = it->path().lexically_relative(root).string();
    // symlink_status does not follow links, so a link to a folder is recorded as a link, not as
    // "dir".
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      tree[rel] = "dir";
    } else if (fs::is_regular_file(status)) {
      tree[rel] = "file:" + read_file(it->path());
    } else {
      tree[rel] = "other";
    }
  }
  return tree;
}

}  // namespace veldra_test
