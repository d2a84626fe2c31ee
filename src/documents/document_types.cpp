/*
 * Judges a document by its file name alone: "A.DOCX" becomes "docx" and is found in the list,
 * while "notes", ".md" and "a." are refused, the last because its extension is empty.
 */
#include "documents/document_types.hpp"

#include <glib.h>

#include <algorithm>
#include <string>

namespace veldra_desktop {
namespace fs = std::filesystem;

bool is_supported_document(const fs::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string given = name.substr(dot + 1);
  gchar* lower = g_ascii_strdown(given.data(), static_cast<gssize>(given.size()));
  const std::string ext(lower, given.size());
  g_free(lower);
  return std::find(SUPPORTED_EXTENSIONS.begin(), SUPPORTED_EXTENSIONS.end(), ext) !=
         SUPPORTED_EXTENSIONS.end();
}

}  // namespace veldra_desktop
