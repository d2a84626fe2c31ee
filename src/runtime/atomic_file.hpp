// Writing a file whole: a temporary file in the same folder, flushed, then renamed over the
// target, so a crash leaves the old file or the new one, never a torn one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veldra_desktop::runtime {

// Creates missing folders first. A link is written through to the file it names. An existing
// file keeps its mode (and its owner where allowed), and one that this process could not
// read and write in place (no access, a folder, a pipe, a device, a loop of links) is left
// as it is. False when nothing was written; the old file then stays.
bool write_file_atomically(const std::filesystem::path& file, std::string_view text);

// For the name of a temporary file that a write left behind (a crash between creating and
// renaming it), the name of the file it was for; none for any other name.
std::optional<std::string> temporary_of(std::string_view name);

// Removes the temporary files left by writes to file, in the folder where they land (beside
// the file a link names).
void remove_temporaries(const std::filesystem::path& file);

}  // namespace veldra_desktop::runtime
