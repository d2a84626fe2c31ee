/*
 * Builds gzip tars in memory from a list of entries or from a folder on disk, and makes and lists
 * the trees that go in or come out. pack_folder turns a folder into entries and hands them to
 * make_tar_gz, which can also write hard links and FIFOs that pack_folder does not produce.
 * tree_listing turns a tree into text, so two trees can be compared as strings.
 */
#include "support/release_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace veldra_test {
namespace fs = std::filesystem;

std::string make_tar_gz(const std::vector<ArchiveEntry>& entries) {
  // The compressed archive has to fit in this fixed block of 64 MiB. libarchive keeps the address
  // of used and updates it as it writes, so both must live until the archive is closed.
  std::vector<char> buffer(64 * 1024 * 1024);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
    throw std::runtime_error("cannot start an archive");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    using T = ArchiveEntry::Type;
    switch (e.type) {
      case T::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // A tar header comes before its data and states the length, so the size must be known
        // here.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case T::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case T::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case T::Hardlink:
        // A hard link is a regular file entry with a link target and no content of its own; data
        // names the target.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case T::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    if (e.type == T::File) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes the gzip stream and the end of the tar, so used is final only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

std::string pack_folder(const fs::path& root) {
  std::vector<ArchiveEntry> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(root).string();
    // The status is the link's own, so a link to a folder is packed as a link and not as a folder.
    const auto status = it->symlink_status();
    // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops anything
    // above them.
    const auto mode = static_cast<mode_t>(status.permissions()) & 07777;
    if (fs::is_symlink(status))
      entries.push_back({name, ArchiveEntry::Type::Symlink, fs::read_symlink(it->path()), 0777});
    else if (fs::is_directory(status))
      entries.push_back({name, ArchiveEntry::Type::Folder, "", mode});
    else
      entries.push_back({name, ArchiveEntry::Type::File, read_file(it->path()), mode});
  }
  return make_tar_gz(entries);
}

void make_installation(const fs::path& root, const std::string& marker) {
  const fs::path programs = root / "libexec" / "veldra";
  write_file(programs / "veldra-desktop", "#!/bin/sh\nexit 0\n");
  write_file(programs / "veldra", "#!/bin/sh\nexit 0\n");
  chmod((programs / "veldra-desktop").c_str(), 0755);
  chmod((programs / "veldra").c_str(), 0755);
  write_file(root / "share" / "veldra" / "ui" / "mac.dc.html", "<!doctype html>");
  write_file(root / "share" / "veldra" / "marker", marker);
  fs::create_directories(root / "bin");
  // A target relative to bin keeps the link working wherever the tree ends up.
  fs::create_symlink("../libexec/veldra/veldra-desktop", root / "bin" / "veldra-desktop");
}

// A file gives "name: content" and a link "name -> target". Folders get no line, so an empty
// folder does not show.
std::string tree_listing(const fs::path& root) {
  std::vector<std::string> lines;
  std::error_code ec;
  // With an error code in place of exceptions, a root that does not exist gives an empty listing.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().lexically_relative(root).string();
    const auto status = it->symlink_status();
    if (fs::is_symlink(status))
      lines.push_back(name + " -> " + fs::read_symlink(it->path()).string());
    else if (fs::is_regular_file(status))
      lines.push_back(name + ": " + read_file(it->path()));
  }
  // Directory order is unspecified; without sorting, two equal trees could give different texts.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace veldra_test
