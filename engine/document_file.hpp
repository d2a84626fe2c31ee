// Reading and writing one document's bytes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace veldra_engine {

// The largest document the engine reads or writes in one piece.
inline constexpr std::size_t MAX_DOCUMENT_BYTES = 64 * 1024 * 1024;

// The whole file, or why not.
veldra_desktop::Result<std::string> read_document(const std::filesystem::path& file);

// Writes a temporary file beside file, flushes it and renames it over file, so a crash leaves
// the old document or the new one. An existing document keeps its permissions; a new one
// gets the usual ones for the user (the umask applies). The folder must exist.
veldra_desktop::Status write_document(const std::filesystem::path& file, std::string_view bytes);

}  // namespace veldra_engine
