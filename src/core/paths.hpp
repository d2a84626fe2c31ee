// Path rules: what counts as a file, when two paths are the same, and the text forms pages
// receive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veldra_desktop {

// The path a page's text names, or none when the text holds a NUL: the system's file
// functions stop at the NUL while the extension is read after it, so one text would name
// two files. Every path a page sends passes here before any test, list entry or grant.
std::optional<std::filesystem::path> page_path(std::string_view text);

// An existing entry that is not a folder, links followed; unreadable counts as not a file,
// and so does a path holding a NUL (a stored one, from before pages were held to the rule).
bool is_file(const std::filesystem::path& path);

// Paths compared component by component; repeated and trailing separators do not count.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);
// The folder's components are the first components of the path (the folder itself counts).
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Removes the extended-length prefix of Windows paths ("\\?\", "\\?\UNC\"); other text is
// returned unchanged.
std::string strip_verbatim(const std::string& text);

// The path's text with forward slashes, as pages receive paths.
std::string slash_path(const std::filesystem::path& path);

}  // namespace veldra_desktop
