/*
 * Maps a request path to a file in the interface folder and picks its content type. The text is
 * checked first, segment by segment; then the file system resolves it, and the result is compared
 * with the root.
 */
#include "ui_files.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace veldra_engine {

namespace fs = std::filesystem;

std::optional<fs::path> resolve_ui_file(const fs::path& root, std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  if (relative.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
    return std::nullopt;
  // The bound is <= so that a trailing slash yields one last, empty segment: "a/" is refused.
  for (std::size_t start = 0; start <= relative.size();) {
    auto end = std::min(relative.find('/', start), relative.size());
    auto segment = relative.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }

  // Symlinks inside the folder may point anywhere; judge where they end up.
  std::error_code ec;
  fs::path file = fs::canonical(root / fs::path(relative), ec);
  if (ec) return std::nullopt;
  // Compares whole components: with root "/ui", the file "/ui-old/x" differs at the second one,
  // though a plain string prefix would match.
  auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (r != root.end() || f == file.end()) return std::nullopt;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::string content_type_for(const fs::path& file) {
  static const std::map<std::string, std::string> TYPES = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
  };
  std::string ext = file.extension().string();
  // Makes ".HTML" match the lower-case keys. The unsigned char matters, since tolower is undefined
  // for negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = TYPES.find(ext);
  return it == TYPES.end() ? "application/octet-stream" : it->second;
}

}  // namespace veldra_engine
