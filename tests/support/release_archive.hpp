// Release archives (gzip tar) and installation trees for update tests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace veldra_test {

struct ArchiveEntry {
  enum class Type { File, Folder, Symlink, Hardlink, Fifo };
  std::string name;
  Type type = Type::File;
  std::string data;  // a file's content, a link's target
  mode_t mode = 0644;
};

std::string make_tar_gz(const std::vector<ArchiveEntry>& entries);

// Every file, folder and symbolic link under root, named relative to it.
std::string pack_folder(const std::filesystem::path& root);

// An installation as `cmake --install` lays it out, with small scripts for the shell and the
// engine and `marker` in share/veldra/marker.
void make_installation(const std::filesystem::path& root, const std::string& marker);

// Every file and link under root with its content (a link's target), one line each, sorted.
std::string tree_listing(const std::filesystem::path& root);

}  // namespace veldra_test
