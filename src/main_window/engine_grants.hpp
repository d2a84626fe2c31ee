// Grant lines: the paths an engine is let at, written to its standard input.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veldra_desktop {

struct App;

// The longest a grant line waits for its engine to take it, with the state lock held; an
// engine that lets it pass gets no more grants.
inline constexpr auto ENGINE_GRANT_WRITE_BOUND = std::chrono::milliseconds(200);

// "name path\n" for an absolute, valid UTF-8 path without line breaks.
std::optional<std::string> format_grant_line(std::string_view name,
                                             const std::filesystem::path& path);

// Writes a grant line to the engine of the window; true only when the whole line went out
// within ENGINE_GRANT_WRITE_BOUND.
bool send_engine_grant(App& app, const std::string& label, std::string_view name,
                       const std::filesystem::path& path);

}  // namespace veldra_desktop
