/*
 * Turns a list of described entries into a tar in memory, gzipped on request. The small builders
 * fill in a TarEntry for each kind, and make_tar writes them in the given order while libarchive
 * passes the bytes to collect, which appends them to the result. An entry may declare a size other
 * than its content's length, which gives huge files without holding them in memory.
 */
#include "support/tar_builder.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace veldra_test {
namespace {

// libarchive's write callback; out is the string given to archive_write_open. Returning the full
// size reports that all bytes were taken.
la_ssize_t collect(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// libarchive's codes fall as the trouble grows, so a warning passes while failed and fatal results
// throw.
void check(int r, archive* a) {
  if (r < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

}  // namespace

TarEntry file(std::string path, std::string content) {
  return {TarEntry::Type::File, std::move(path), std::move(content), {}};
}
TarEntry dir(std::string path) {
  return {TarEntry::Type::Dir, std::move(path), {}, {}};
}
TarEntry symlink(std::string path, std::string target) {
  return {TarEntry::Type::Symlink, std::move(path), {}, std::move(target)};
}
TarEntry hardlink(std::string path, std::string target) {
  return {TarEntry::Type::Hardlink, std::move(path), {}, std::move(target)};
}

// Works on a copy, so it can wrap a builder: with_mode(dir("a"), 0700).
TarEntry with_mode(TarEntry entry, std::uint32_t mode) {
  entry.mode = mode;
  return entry;
}

std::string make_tar(const std::vector<TarEntry>& entries, bool gzip) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) {
    archive_write_add_filter_gzip(a);
    archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  }
  // The last block keeps its real length; padding would otherwise add zeros after the end of the
  // gzip stream.
  archive_write_set_bytes_in_last_block(a, 1);
  check(archive_write_open(a, &out, nullptr, collect, nullptr), a);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    // A mode of 0 means "not set" and gives 0755 for a folder and 0644 for the rest, so an entry
    // with no permissions at all cannot be asked for.
    archive_entry_set_perm(entry, e.mode ? e.mode : e.type == TarEntry::Type::Dir ? 0755 : 0644);
    uint64_t size = 0;
    switch (e.type) {
      case TarEntry::Type::File:
        // UINT64_MAX stands for "as long as the content". Another value goes into the header as it
        // is, and the loop below fills up what the content lacks.
        size = e.size == UINT64_MAX ? e.content.size() : e.size;
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(size));
        break;
      case TarEntry::Type::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Type::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      case TarEntry::Type::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The target names another entry in the archive; no content follows.
        archive_entry_set_hardlink(entry, e.target.c_str());
        break;
      case TarEntry::Type::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, 0x0103);  // like /dev/null
        break;
      case TarEntry::Type::BlockDevice:
        archive_entry_set_filetype(entry, AE_IFBLK);
        archive_entry_set_rdev(entry, 0x0700);
        break;
      case TarEntry::Type::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case TarEntry::Type::Socket:
        archive_entry_set_filetype(entry, AE_IFSOCK);
        break;
    }
    check(archive_write_header(a, entry), a);
    if (e.type == TarEntry::Type::File) {
      if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
      // Zeros up to the declared size, in pieces.
      static const std::string zeros(1 << 20, '\0');
      // With 3 bytes of content and a size of 2,500,000, left starts at 2,499,997 and goes out as
      // two pieces of 1,048,576 and one of 402,845. The test before the subtraction keeps a
      // smaller size from wrapping round to a huge count.
      for (uint64_t left = size > e.content.size() ? size - e.content.size() : 0; left > 0;) {
        const size_t piece = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
        archive_write_data(a, zeros.data(), piece);
        left -= piece;
      }
    }
    archive_entry_free(entry);
  }
  // Closing sends the last bytes through collect, so out is complete only from here on.
  check(archive_write_close(a), a);
  archive_write_free(a);
  return out;
}

}  // namespace veldra_test
