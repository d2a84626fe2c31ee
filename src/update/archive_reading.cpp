/*
 * Opens gzip tar archives with libarchive, steps through their entries and splits entry names into
 * components. A caller takes a reader from open_archive and passes it to next_entry until that
 * gives null. The entry belongs to the reader and is reused, so it must not be freed or kept past
 * the next call.
 */
#include "update/archive_reading.hpp"

#include <archive_entry.h>

namespace veldra_desktop {

namespace {

// libarchive reads files in blocks of this size.
constexpr std::size_t FILE_BLOCK = 64 * 1024;

}  // namespace

Error archive_error(archive* a, const std::string& what) {
  const char* text = archive_error_string(a);
  return fail(what + ": " + (text ? text : "unknown error"));
}

Result<ArchiveReader> open_archive(const ArchiveSource& source) {
  ArchiveReader in(archive_read_new());
  if (!in) return fail("cannot start the archive reader");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  int r = ARCHIVE_OK;
  if (const auto* file = std::get_if<std::filesystem::path>(&source))
    r = archive_read_open_filename(in.get(), file->c_str(), FILE_BLOCK);
  else {
    const auto bytes = std::get<std::string_view>(source);
    r = archive_read_open_memory(in.get(), bytes.data(), bytes.size());
  }
  if (r != ARCHIVE_OK) return archive_error(in.get(), "cannot read the archive");
  return in;
}

Result<archive_entry*> next_entry(archive* reader) {
  archive_entry* entry = nullptr;
  const int r = archive_read_next_header(reader, &entry);
  if (r == ARCHIVE_EOF) return static_cast<archive_entry*>(nullptr);
  // Libarchive's codes fall with severity, so a mere warning still yields its entry.
  if (r < ARCHIVE_WARN) return archive_error(reader, "cannot read the archive");
  // An uncompressed tar opens even with only the gzip filter enabled; this check is what turns it
  // away.
  if (archive_filter_code(reader, 0) != ARCHIVE_FILTER_GZIP)
    return fail(ErrorKind::Refused, "the archive is not gzip-compressed");
  return entry;
}

// "./app//bin/" gives {"app", "bin"}, while "." gives an empty list, which is not the same as
// none.
std::optional<std::vector<std::string>> entry_name_parts(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    // Refused even where it would stay inside, as in "a/../b".
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
  }
  return parts;
}

}  // namespace veldra_desktop
