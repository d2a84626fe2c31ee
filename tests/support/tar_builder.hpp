// Gzip-compressed tar archives made at test time, hostile ones included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veldra_test {

struct TarEntry {
  enum class Type { File, Dir, Symlink, Hardlink, CharDevice, BlockDevice, Fifo, Socket };
  Type type = Type::File;
  std::string path;
  std::string content;  // File
  std::string target;   // Symlink, Hardlink
  // File: the size the header declares; the data is content followed by zeros up to it.
  std::uint64_t size = UINT64_MAX;
  std::uint32_t mode = 0;  // permission bits; 0: 0755 for a folder, 0644 otherwise
};

TarEntry file(std::string path, std::string content);
TarEntry dir(std::string path);
TarEntry symlink(std::string path, std::string target);
TarEntry hardlink(std::string path, std::string target);
TarEntry with_mode(TarEntry entry, std::uint32_t mode);

// The archive's bytes; gzip false leaves the tar uncompressed.
std::string make_tar(const std::vector<TarEntry>& entries, bool gzip = true);

}  // namespace veldra_test
