#include "update/confined_extract.hpp"

#include <archive_entry.h>

#include <deque>
#include <optional>
#include <vector>

namespace veldra_desktop {
namespace fs = std::filesystem;

namespace {

struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Writer = std::unique_ptr<archive, WriterFree>;
using Parts = std::vector<std::string>;

// As many links as the kernel follows in one path before it gives up.
constexpr int MAX_LINK_HOPS = 40;

Error refused(const std::string& what, const std::string& name) {
  return fail(ErrorKind::Refused, "the archive holds " + what + ": " + name);
}

fs::path joined(fs::path path, const Parts& parts) {
  for (const auto& part : parts) path /= part;
  return path;
}

// The name relative to the folder `only`; none when it lies outside it.
std::optional<Parts> within(const Parts& name, const Parts& only) {
  if (name.size() < only.size() || !std::equal(only.begin(), only.end(), name.begin()))
    return std::nullopt;
  return Parts(name.begin() + static_cast<std::ptrdiff_t>(only.size()), name.end());
}

// Where a link in the folder `at` (relative to root) with this target leads, following the
// links now on disk as the file system would; none when the way leaves root. Past a name
// that does not exist yet the rest is taken as written.
std::optional<Parts> resolve_link(const fs::path& root, Parts at, const std::string& target) {
  std::deque<std::string> pending;
  auto prepend = [&pending](const std::string& text) {
    if (text.empty() || text.front() == '/') return false;
    std::deque<std::string> parts;
    for (std::size_t start = 0;;) {
      const auto slash = text.find('/', start);
      parts.push_back(text.substr(start, slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
    return true;
  };
  if (!prepend(target)) return std::nullopt;
  for (int hops = 0; !pending.empty();) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return std::nullopt;
      at.pop_back();
      continue;
    }
    std::error_code ec;
    const fs::path here = joined(root, at) / part;
    if (fs::is_symlink(fs::symlink_status(here, ec))) {
      const fs::path next = fs::read_symlink(here, ec);
      if (ec || ++hops > MAX_LINK_HOPS || !prepend(next.native())) return std::nullopt;
      continue;
    }
    at.push_back(std::move(part));
  }
  return at;
}

// Whether parts name a regular file reached through real folders only.
bool regular_file_at(const fs::path& root, const Parts& parts) {
  std::error_code ec;
  fs::path path = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    path /= parts[i];
    const auto status = fs::symlink_status(path, ec);
    if (i + 1 < parts.size() ? !fs::is_directory(status) : !fs::is_regular_file(status))
      return false;
  }
  return !parts.empty();
}

// Later entries can change where an earlier link leads (a folder replaced, a missing name
// made a link): every link is followed again once all are in place.
Status links_stay_inside(const fs::path& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_symlink(type_ec)) continue;
    const fs::path rel = it->path().lexically_relative(root);
    Parts folder;
    for (const auto& part : rel.parent_path()) folder.push_back(part.string());
    const fs::path target = fs::read_symlink(it->path(), type_ec);
    if (type_ec || !resolve_link(root, folder, target.native()))
      return refused("a link that leads outside its folder", rel.string());
  }
  if (ec) return fail(ErrorKind::Disk, "cannot list what was unpacked: " + ec.message());
  return {};
}

// Checks one entry (name relative to root) and points it into root.
Status place_entry(archive_entry* entry, const fs::path& root, const Parts& name, const Parts& only,
                   const std::string& shown) {
  const auto type = archive_entry_filetype(entry);
  if (const char* hardlink = archive_entry_hardlink(entry)) {
    const auto named = entry_name_parts(hardlink);
    const auto target = named ? within(*named, only) : std::nullopt;
    if (!target || target->empty()) return refused("a hard link outside its folder", shown);
    if (!regular_file_at(root, *target))
      return refused("a hard link to something other than a file unpacked before it", shown);
    archive_entry_set_hardlink(entry, joined(root, *target).c_str());
  } else if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    const Parts folder(name.begin(), name.end() - 1);
    if (!target || !resolve_link(root, folder, target))
      return refused("a link that leads outside its folder", shown);
  } else if (type != AE_IFREG && type != AE_IFDIR) {
    return refused("a device, fifo or socket", shown);
  }
  const auto perm = archive_entry_perm(entry) & 0755;
  archive_entry_set_perm(entry, perm | (type == AE_IFDIR ? 0700 : 0600));
  archive_entry_set_pathname(entry, joined(root, name).c_str());
  return {};
}

Status extract_into(archive* in, const fs::path& root, const ExtractRules& rules) {
  Writer out(archive_write_disk_new());
  if (!out) return fail("cannot start the archive writer");
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  const Parts only = entry_name_parts(rules.only).value_or(Parts{});
  auto write_error = [&out](const std::string& name) {
    Error e = archive_error(out.get(), "cannot unpack " + name);
    e.kind = ErrorKind::Disk;
    return e;
  };
  std::uint64_t declared = 0, written = 0, entries = 0;
  for (;;) {
    auto next = next_entry(in);
    if (!next) return next.failure();
    archive_entry* entry = *next;
    if (!entry) break;
    const char* raw = archive_entry_pathname(entry);
    const std::string shown = raw ? raw : "";
    if (++entries > rules.limits.max_entries) return refused("too many entries", shown);
    if (archive_entry_size_is_set(entry))
      declared += static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
    if (declared > rules.limits.max_bytes) return refused("too much to unpack", shown);
    const auto name = entry_name_parts(shown);
    if (!name) return refused("an entry outside its folder", shown);
    const auto rel = within(*name, only);
    // Outside the folder kept, or the folder itself (made already): read past.
    if (!rel || rel->empty()) continue;
    if (auto placed = place_entry(entry, root, *rel, only, shown); !placed) return placed;
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return write_error(shown);
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(in, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return archive_error(in, "cannot read the archive");
      written += size;
      if (written > rules.limits.max_bytes) return refused("too much to unpack", shown);
      if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
        return write_error(shown);
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return write_error(shown);
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return write_error("the last entry");
  return links_stay_inside(root);
}

}  // namespace

Status extract_confined(const ArchiveSource& archive, const fs::path& root,
                        const ExtractRules& rules) {
  std::error_code ec;
  // An empty folder of the caller's (made to be locked before anything lands in it) will do.
  const bool made = fs::is_directory(fs::symlink_status(root, ec)) && fs::is_empty(root, ec);
  if (!made && !fs::create_directory(root, ec))
    return fail(ErrorKind::Disk, "cannot create " + root.string() + ": " +
                                     (ec ? ec.message() : std::string("it exists already")));
  fs::permissions(root, fs::perms(0755), ec);
  Status done = [&]() -> Status {
    // Entries are written under the real path: the writer refuses any link on the way, and
    // would refuse one above root too.
    const fs::path base = fs::canonical(root, ec);
    if (ec) return fail(ErrorKind::Disk, "cannot use " + root.string() + ": " + ec.message());
    auto in = open_archive(archive);
    if (!in) return in.failure();
    return extract_into(in->get(), base, rules);
  }();
  if (!done) fs::remove_all(root, ec);
  return done;
}

}  // namespace veldra_desktop
