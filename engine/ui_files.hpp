// Finding the interface file for a request path, never outside the interface folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veldra_engine {

// root: the interface folder, already canonical. relative: the decoded request path after
// "/app/". None unless it names a regular file that, with every symlink resolved, lies inside
// root; "..", ".", empty segments, absolute paths and backslashes are refused outright.
std::optional<std::filesystem::path> resolve_ui_file(const std::filesystem::path& root,
                                                     std::string_view relative);

// The Content-Type for a file name, by its extension; unknown ones are plain bytes.
std::string content_type_for(const std::filesystem::path& file);

}  // namespace veldra_engine
