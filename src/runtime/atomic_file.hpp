// Writing a file whole: a temporary file in the same folder, flushed, then renamed over the
// target, so a crash leaves the old file or the new one, never a torn one.
#pragma once

#include <filesystem>
#include <string_view>

namespace veldra_desktop::runtime {

// Creates missing folders first; false when anything failed (the old file then stays).
bool write_file_atomically(const std::filesystem::path& file, std::string_view text);

}  // namespace veldra_desktop::runtime
