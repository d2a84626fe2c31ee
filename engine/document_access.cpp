/*
 * Decides which paths a page may read or write, and lists the documents of a folder. A request's
 * text goes through request_path, then resolve_path, and the result is what may_read and may_write
 * compare with the canonical folder and the resolved grants. Nothing is cached between calls, so
 * each check follows the links as they are on disk at that moment.
 */
#include "document_access.hpp"

#include <algorithm>

#include "documents/document_types.hpp"

namespace veldra_engine {

namespace fs = std::filesystem;

namespace {

// Component by component, so /docs2/a.md is not inside /docs.
bool inside(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  // The folder itself does not count: for /docs against /docs both sides end together, while
  // /docs/a.md still has a.md left.
  return f == folder.end() && p != path.end();
}

bool granted(const fs::path& resolved, const std::vector<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& grant) {
    // A grant covers exactly one path, so granting a folder opens nothing beneath it.
    auto target = resolve_path(grant);
    return target && *target == resolved;
  });
}

}  // namespace

bool is_document_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto& known = veldra_desktop::SUPPORTED_EXTENSIONS;
  return std::find(known.begin(), known.end(), ext) != known.end();
}

std::optional<fs::path> request_path(std::string_view text) {
  if (text.empty() || text.front() != '/' || text.back() == '/') return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path path{std::string(text)};
  // Whole components are compared, so /docs/a..b.md passes and /docs/../a.md does not.
  for (const auto& part : path)
    if (part == "..") return std::nullopt;
  if (path.filename() == "." || path.filename().empty()) return std::nullopt;
  return path;
}

std::optional<fs::path> resolve_path(const fs::path& path) {
  std::error_code ec;
  if (fs::path real = fs::canonical(path, ec); !ec) return real;
  // A link whose target is missing must not count as a new file beside it.
  if (fs::is_symlink(fs::symlink_status(path, ec))) return std::nullopt;
  // With /docs linking to /data, a missing /docs/new.md becomes /data/new.md, so a grant and a
  // request match before the file exists.
  fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec || !fs::is_directory(parent, ec)) return std::nullopt;
  return parent / path.filename();
}

bool may_read(const fs::path& resolved, const fs::path& dir, const GrantLists& grants) {
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  // The name checked is that of the link's target; granted paths need no known extension.
  if (!ec && inside(resolved, root) && is_document_name(resolved.filename().string())) return true;
  return granted(resolved, grants.list) || granted(resolved, grants.allow);
}

bool may_write(const fs::path& resolved, const fs::path& dir, const GrantLists& grants) {
  // Checked first because an "allow" grant also covers a file yet to be created.
  if (granted(resolved, grants.allow)) return true;
  std::error_code ec;
  return fs::is_regular_file(resolved, ec) && may_read(resolved, dir, grants);
}

std::vector<ListedDocument> list_documents(const fs::path& dir, std::uint32_t depth) {
  std::vector<ListedDocument> out;
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec) return out;
  // Folder links are not followed: they could lead out of the folder or round in a circle.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  // The cap applies in walk order, before sorting, so the documents kept need not be the first by
  // path.
  for (; !ec && it != fs::recursive_directory_iterator() && out.size() < MAX_LISTED;
       it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code e;  // an entry that cannot be looked at is skipped, the walk goes on
    std::string name = entry.path().filename().string();
    if (entry.is_directory(e) && !entry.is_symlink(e)) {
      // Entries directly in root have depth 0: with depth 1, root/a is entered but root/a/b is
      // not.
      if (name.front() == '.' || static_cast<std::uint64_t>(it.depth()) >= depth)
        it.disable_recursion_pending();
      continue;
    }
    if (name.front() == '.' || !is_document_name(name) || !entry.is_regular_file(e)) continue;
    // is_regular_file follows links, so a file link is checked by its target yet listed under its
    // own path.
    fs::path real = fs::canonical(entry.path(), e);
    if (e || !inside(real, root)) continue;
    out.push_back({entry.path().string(), name});
  }
  std::sort(out.begin(), out.end(),
            [](const ListedDocument& a, const ListedDocument& b) { return a.path < b.path; });
  return out;
}

}  // namespace veldra_engine
