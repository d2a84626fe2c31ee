#include "core/paths.hpp"

#include <algorithm>
#include <vector>

#include "core/utf8_text.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

std::optional<fs::path> page_path(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return fs::path(text);
}

bool is_file(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return false;
  std::error_code ec;
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

namespace {

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p)
    if (!part.empty() && part != ".") out.push_back(part.string());
  // The root "/" comes out as a component of its own, so absolute and relative differ.
  return out;
}

}  // namespace

bool paths_equal(const fs::path& a, const fs::path& b) {
  return components(a) == components(b);
}

bool path_inside(const fs::path& path, const fs::path& folder) {
  auto p = components(path);
  auto f = components(folder);
  return f.size() <= p.size() && std::equal(f.begin(), f.end(), p.begin());
}

std::string strip_verbatim(const std::string& text) {
  if (text.starts_with("\\\\?\\UNC\\")) return "\\\\" + text.substr(8);
  if (text.starts_with("\\\\?\\")) return text.substr(4);
  return text;
}

std::string slash_path(const fs::path& path) {
  // Pages get JSON text, which has no form for bytes that are not UTF-8.
  std::string s = utf8_lossy(path.native());
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace veldra_desktop
