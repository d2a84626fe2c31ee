// Grant lines: the paths an engine is let at, written to its standard input.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veldra_desktop {

struct App;

// "name path\n" for an absolute, valid UTF-8 path without line breaks.
std::optional<std::string> format_grant_line(std::string_view name,
                                             const std::filesystem::path& path);

// Writes a grant line to the engine of the window; true only when the whole line went out.
bool send_engine_grant(App& app, const std::string& label, std::string_view name,
                       const std::filesystem::path& path);

}  // namespace veldra_desktop
