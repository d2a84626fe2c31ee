// Reading gzip-compressed tar archives, from a file or from memory, and the entry names in
// them.
#pragma once

#include <archive.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/result.hpp"

namespace veldra_desktop {

// Where an archive is: a file, or bytes the caller keeps alive while it is read.
using ArchiveSource = std::variant<std::filesystem::path, std::string_view>;

struct ArchiveReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReaderFree>;

// A reader of gzip tar only; the first header it reads refuses any other compression.
Result<ArchiveReader> open_archive(const ArchiveSource& source);

// The next entry; none at the end. Damage, or an archive that is not gzip, is an error.
Result<archive_entry*> next_entry(archive* reader);

// The error text of a reader or writer, after what.
Error archive_error(archive* a, const std::string& what);

// The components of an entry name without "." and empty ones; none when it is empty,
// absolute or has a ".." component.
std::optional<std::vector<std::string>> entry_name_parts(std::string_view name);

}  // namespace veldra_desktop
