// Which documents a page may read and write. Reads: the documents under the window's folder
// and every granted path; writes: those same documents in place, and new files only where
// granted "allow". Paths are judged by where they
// end up, every symlink resolved, so a link cannot lead out of the folder or onto a grant.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grants.hpp"

namespace veldra_engine {

// The file name has an extension the shell opens (after its last dot, not a leading one,
// ASCII case ignored).
bool is_document_name(std::string_view name);

// A path as a page sends it: absolute, free of NULs and ".." components, naming a file (not
// ending in a separator, "." or ".."). None otherwise.
std::optional<std::filesystem::path> request_path(std::string_view text);

// Where a path ends up: its canonical form when it exists, else its canonical parent joined
// with its name. None when neither exists.
std::optional<std::filesystem::path> resolve_path(const std::filesystem::path& path);

// Every path is resolved; dir is the window's folder.
bool may_read(const std::filesystem::path& resolved, const std::filesystem::path& dir,
              const GrantLists& grants);
bool may_write(const std::filesystem::path& resolved, const std::filesystem::path& dir,
               const GrantLists& grants);

struct ListedDocument {
  std::string path;  // absolute, inside the canonical folder
  std::string name;
};

// The documents under dir, depth levels of subfolders down (0: only those in dir itself),
// sorted by path. Hidden entries, folder links and links that lead out of dir are left out;
// so is anything beyond the first MAX_LISTED documents.
std::vector<ListedDocument> list_documents(const std::filesystem::path& dir, std::uint32_t depth);

inline constexpr std::size_t MAX_LISTED = 10000;

}  // namespace veldra_engine
