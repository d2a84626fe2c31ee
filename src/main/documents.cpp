/*
 * Decides which paths count as documents, and compares and rewrites paths. paths_equal and
 * path_inside work on component lists without touching the disk, so links and ".." are not
 * resolved. The startup filter joins the extension check with the file check, which does ask the
 * disk.
 */
#include "main/documents.hpp"

#include <algorithm>

#include "main/app.hpp"
#include "main/data_files.hpp"

namespace veldra_desktop {
namespace fs = std::filesystem;

bool is_supported_document(const fs::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".md" has none, while "notes.MD" gives
  // "md" after lowercasing.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end(), ext) !=
         SUPPORTED_EXTENSIONS.end();
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  // Links are followed, and anything that exists and is no folder counts.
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
  // A folder is inside itself, and "/ab" is not inside "/a", since whole components are compared.
  // The size check keeps std::equal from reading past the end of p.
  return f.size() <= p.size() && std::equal(f.begin(), f.end(), p.begin());
}

std::string strip_verbatim(const std::string& text) {
  // The longer prefix must be tested first: \\?\UNC\server\share becomes \\server\share, where the
  // shorter test would leave UNC\server\share.
  if (text.starts_with("\\\\?\\UNC\\")) return "\\\\" + text.substr(8);
  if (text.starts_with("\\\\?\\")) return text.substr(4);
  return text;
}

std::string slash_path(const fs::path& path) {
  std::string s = path.generic_string();
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

fs::path drafts_dir(const App& app) {
  fs::path folder = app_data_path(app, "Drafts");
  std::error_code ec;
  fs::create_directories(folder, ec);
  auto canonical = fs::canonical(folder, ec);
  if (ec) return folder;
  return fs::path(strip_verbatim(canonical.string()));
}

bool startup_document_filter(const fs::path& path) {
  return is_supported_document(path) && is_file(path);
}

// Missing files are left out of the answer only; the stored list keeps them.
std::vector<std::string> existing_recent_files(App& app) {
  std::vector<std::string> out;
  auto state = lock_state(app);
  for (const auto& p : state->recent)
    if (is_file(p)) out.push_back(slash_path(p));
  return out;
}

void open_document(App&, const fs::path&) {
  // Documents reach windows once the document road is in place; until then nothing opens.
}

}  // namespace veldra_desktop
