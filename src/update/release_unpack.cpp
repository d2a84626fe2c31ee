/*
 * Streams a gzip tar from memory to disk, one entry at a time, through a libarchive reader and a
 * libarchive disk writer. Each entry's name, link target and type are checked first, then its
 * paths are rewritten to absolute ones under the resolved destination, and only then is it
 * written. The first refusal or failure ends the run, leaving earlier entries on disk.
 */
#include "update/release_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

// libarchive may have no message set, and building a string from null is undefined.
std::string why(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

Error bad_entry(const std::string& name, const std::string& why) {
  return fail("the release archive's entry \"" + name + "\" " + why);
}

// The entry name as a relative path inside the folder; none when it would leave it. An
// empty path is the folder itself.
std::optional<fs::path> inside(const std::string& name) {
  fs::path p(name);
  if (name.empty() || p.is_absolute()) return std::nullopt;
  fs::path out;
  // Any ".." is refused, even a harmless one: "a/../b" fails although it would end at "b". Dots
  // and the empty part after a trailing slash are dropped, so "./a//b/" gives "a/b" and "./" gives
  // an empty path.
  for (const auto& part : p) {
    if (part == "..") return std::nullopt;
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

// A symbolic link's target, seen from the link's folder, must stay inside too.
bool target_inside(const fs::path& link, const std::string& target) {
  if (target.empty() || fs::path(target).is_absolute()) return false;
  // For a link "a/b/l", the target "../../x" resolves to "x" and passes, while "../../../x"
  // resolves to "../x" and is refused. Normalising moves any excess ".." to the front, so testing
  // the first part is enough.
  fs::path resolved = (link.parent_path() / target).lexically_normal();
  return resolved.empty() || *resolved.begin() != "..";
}

}  // namespace

Status unpack_release(std::string_view data, const fs::path& into) {
  std::error_code ec;
  // Resolved first: the link checks below look at every folder of the path written.
  const fs::path base = fs::canonical(into, ec);
  if (ec) return fail(ErrorKind::Disk, "cannot use " + into.string() + ": " + ec.message());

  std::unique_ptr<archive, ReadCloser> in(archive_read_new());
  std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
  if (!in || !out) return fail("cannot start unpacking");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), data.data(), data.size()) != ARCHIVE_OK)
    return fail("the release archive cannot be read: " + why(in.get()));

  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Codes below ARCHIVE_WARN are failures; mere warnings let the unpacking go on, here and in
    // the writer calls below.
    if (r < ARCHIVE_WARN) return fail("the release archive is damaged: " + why(in.get()));
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    auto rel = inside(name);
    if (!rel) return bad_entry(name, "leaves the installation folder");
    if (rel->empty()) continue;  // the folder itself

    const char* hardlink = archive_entry_hardlink(entry);
    const auto type = archive_entry_filetype(entry);
    if (hardlink) {
      // Unlike a symbolic link's target, a hard link's target is named from the archive's root, so
      // it is checked like an entry name. It is made absolute because the writer would otherwise
      // look for it from the process's working directory.
      auto target = inside(hardlink);
      if (!target || target->empty()) return bad_entry(name, "links to a file outside");
      archive_entry_set_hardlink(entry, (base / *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !target_inside(*rel, target)) return bad_entry(name, "points outside");
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return bad_entry(name, "is neither a file, a folder nor a link");
    }
    archive_entry_set_pathname(entry, (base / *rel).c_str());
    // For example, 0666 becomes 0644 and 04777 becomes 0755.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);

    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return fail(ErrorKind::Disk, "cannot unpack " + name + ": " + why(out.get()));
    if (archive_entry_size(entry) > 0 && !hardlink) {
      const void* block;
      size_t size;
      la_int64_t offset;
      // Blocks carry their own offsets, so gaps in a sparse file are kept. The loop must end at
      // ARCHIVE_EOF; any other code means the entry's data was cut short or broken.
      while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
          return fail(ErrorKind::Disk, "cannot unpack " + name + ": " + why(out.get()));
      }
      if (r != ARCHIVE_EOF) return fail("the release archive is damaged: " + why(in.get()));
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return fail(ErrorKind::Disk, "cannot unpack " + name + ": " + why(out.get()));
  }
  // Closing applies the folder permissions and times that the writer put off until the contents
  // were in place. Freeing would close too, but its errors would be lost.
  if (archive_write_close(out.get()) < ARCHIVE_WARN)
    return fail(ErrorKind::Disk, "cannot finish unpacking: " + why(out.get()));
  return {};
}

}  // namespace veldra_desktop
