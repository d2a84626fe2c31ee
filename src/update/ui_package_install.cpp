/*
 * Installs a gzip tar held in memory as the folder dir/key. The package is unpacked into a staging
 * folder beside the target, with each entry checked and redirected before it is written and the
 * totals held to the caller's limits. Only when the unpacked tree has the expected content is its
 * "ui" folder renamed into place, so a package that is refused or damaged leaves an installed one
 * untouched. The staging folder is removed whether the installation succeeds or returns an error.
 */
#include "update/ui_package_install.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;
using Writer = std::unique_ptr<archive, WriterFree>;

// Marks packages turned down for what they hold or how large they are; archive_error reports what
// libarchive itself could not do.
Error refused(const std::string& text) {
  return fail(ErrorKind::Refused, text);
}

Error archive_error(archive* a, const char* what) {
  const char* text = archive_error_string(a);
  return fail(std::string(what) + ": " + (text ? text : "unknown error"));
}

// The components of a relative name without "." and empty ones; none when the name is
// absolute or has a ".." component. Links may lead up (up > 0): ".." only before the rest.
struct Name {
  // These are views into the text given to split_name and are valid only as long as that text is.
  std::vector<std::string_view> parts;
  std::size_t up = 0;
};
std::optional<Name> split_name(std::string_view text, bool allow_up) {
  if (text.empty() || text.front() == '/') return std::nullopt;
  Name name;
  while (!text.empty()) {
    const auto slash = text.find('/');
    const auto part = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." after a named part is refused even for links: in "a/../b", "a" could itself be a
      // link, so counting parts would not tell where the path leads. "../../lib/x" is fine and
      // gives up = 2 with the parts "lib" and "x".
      if (!allow_up || !name.parts.empty()) return std::nullopt;
      ++name.up;
      continue;
    }
    name.parts.push_back(part);
  }
  return name;
}

fs::path under(const fs::path& root, const Name& name) {
  fs::path p = root;
  for (auto part : name.parts) p /= part;
  return p;
}

// Checks one entry and points it into staging.
Status place_entry(archive_entry* entry, const fs::path& staging) {
  const char* raw = archive_entry_pathname(entry);
  // A copy, since name holds views into it and the entry's own strings are replaced below.
  const std::string shown = raw ? raw : "";
  const auto name = split_name(shown, false);
  if (!name) return refused("the package holds an entry outside its folder: " + shown);
  const auto type = archive_entry_filetype(entry);
  const char* hardlink = archive_entry_hardlink(entry);
  if (hardlink) {
    // Hard link targets are named from the archive's root, so no ".." is allowed, and an empty
    // result, which would mean the staging folder itself, is refused.
    const auto target = split_name(hardlink, false);
    if (!target || target->parts.empty()) {
      return refused("the package holds a hard link outside its folder: " + shown);
    }
    archive_entry_set_hardlink(entry, under(staging, *target).c_str());
  } else if (type == AE_IFLNK) {
    const char* link = archive_entry_symlink(entry);
    const auto target = split_name(link ? link : "", true);
    // The link's own folder is name minus its last part; ".." may climb at most that far.
    if (!target || name->parts.empty() || target->up > name->parts.size() - 1) {
      return refused("the package holds a link that leads outside its folder: " + shown);
    }
  } else if (type != AE_IFREG && type != AE_IFDIR) {
    return refused("the package holds a device, fifo or socket: " + shown);
  }
  // Whatever the archive says, we can always read, change and remove what we unpack.
  const auto perm = archive_entry_perm(entry) & 0777;
  // A folder stored as 0555 becomes 0755 and a file stored as 0444 becomes 0644; the mask above
  // drops the set-id and sticky bits. A folder without owner write permission would block later
  // removal of its contents.
  archive_entry_set_perm(entry, perm | (type == AE_IFDIR ? 0700 : 0600));
  archive_entry_set_pathname(entry, under(staging, *name).c_str());
  return {};
}

Status unpack(std::span<const unsigned char> package, const fs::path& staging,
              const UnpackLimits& limits) {
  Reader in(archive_read_new());
  Writer out(archive_write_disk_new());
  if (!in || !out) return fail("cannot start the archive reader");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Neither ARCHIVE_EXTRACT_PERM nor ARCHIVE_EXTRACT_TIME is set, so the process's umask applies
  // to the modes and the archive's times are not restored.
  archive_write_disk_set_options(out.get(),
                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return archive_error(in.get(), "cannot read the package");
  }
  // Two byte totals are kept: declared adds up the sizes in the headers and can stop an entry
  // before any of it is written, while written counts the data that really arrives, which also
  // covers entries whose header gives no size.
  std::uint64_t declared = 0, written = 0, entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return archive_error(in.get(), "cannot read the package");
    // libarchive reads uncompressed tar without being asked to, so enabling only gzip above is not
    // enough to demand it. An archive without entries never gets here, but fails later for lack of
    // the ui folder.
    if (archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP) {
      return refused("the package is not gzip-compressed");
    }
    if (++entries > limits.max_entries) return refused("the package holds too many entries");
    if (archive_entry_size_is_set(entry)) {
      // A negative size counts as 0; cast directly, it would become a huge unsigned number.
      declared += static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
    }
    if (declared > limits.max_bytes) return refused("the package unpacks to too much");
    const char* raw = archive_entry_pathname(entry);
    const auto name = split_name(raw ? raw : "", false);
    // The root folder already exists as staging; placing this entry would apply the archive's mode
    // to it. It still counts towards the limits above.
    if (name && name->parts.empty() && archive_entry_filetype(entry) == AE_IFDIR) continue;  // "./"
    if (auto placed = place_entry(entry, staging); !placed) return placed.failure();
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return archive_error(out.get(), "cannot unpack the package");
    }
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int d = archive_read_data_block(in.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d < ARCHIVE_WARN) return archive_error(in.get(), "cannot read the package");
      // Counted before the block is written, so the block that crosses the limit never reaches the
      // disk.
      written += size;
      if (written > limits.max_bytes) return refused("the package unpacks to too much");
      if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) {
        return archive_error(out.get(), "cannot unpack the package");
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return archive_error(out.get(), "cannot unpack the package");
    }
  }
  // Closing finishes the work the writer put off for folders, so its result is checked here rather
  // than lost when the handle is freed.
  if (archive_write_close(out.get()) < ARCHIVE_WARN) {
    return archive_error(out.get(), "cannot unpack the package");
  }
  return {};
}

Status install_from(std::span<const unsigned char> package, const fs::path& staging,
                    const fs::path& dir, const std::string& key, const UnpackLimits& limits) {
  std::error_code ec;
  // Entries are written under the staging folder's real path: the write checks refuse any
  // link on the way, ours included.
  const fs::path real = fs::canonical(staging, ec);
  if (ec) return fail(ErrorKind::Disk, "cannot use " + staging.string() + ": " + ec.message());
  if (auto ok = unpack(package, real, limits); !ok) return ok;
  const fs::path ui = real / "ui";
  // symlink_status does not follow links, so a "ui" that is a link is refused; the rename below
  // would move just the link, and its target would vanish with the staging folder.
  if (!fs::is_directory(fs::symlink_status(ui, ec)) ||
      !fs::is_regular_file(ui / "mac.dc.html", ec)) {
    return fail(ErrorKind::NotFound, "the package has no ui/mac.dc.html");
  }
  const fs::path target = dir / key;
  // A folder that is not empty cannot be replaced by rename, so the old one goes first. An error
  // here is overwritten, but if leftovers block the rename, that call reports it.
  fs::remove_all(target, ec);
  fs::rename(ui, target, ec);
  if (ec)
    return fail(ErrorKind::Disk,
                "cannot move the package to " + target.string() + ": " + ec.message());
  return {};
}

}  // namespace

Status install_ui_package(std::span<const unsigned char> package, const fs::path& dir,
                          const std::string& key, const UnpackLimits& limits) {
  // Being in the same folder as the target, staging can normally be moved there by a plain rename
  // without copying. The key "k" gives ".part-k".
  const fs::path staging = dir / (".part-" + key);
  std::error_code ec;
  // Clears what an interrupted installation of the same key may have left, so that old files
  // cannot mix with the new ones.
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return fail(ErrorKind::Disk, "cannot create " + staging.string() + ": " + ec.message());
  auto result = install_from(package, staging, dir, key, limits);
  // install_from is a separate function so that each of its returns passes through here. After a
  // success this removes whatever the package held beside "ui"; a failure to remove does not
  // change the result.
  fs::remove_all(staging, ec);
  return result;
}

}  // namespace veldra_desktop
