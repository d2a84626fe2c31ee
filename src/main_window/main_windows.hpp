// Main windows: creation from the "main" template, placement and entries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "runtime/types.hpp"
#include "runtime/window.hpp"

namespace veldra_desktop {

struct App;

inline constexpr double CASCADE_OFFSET = 26;
inline constexpr double TEAR_OFF_GRIP = 19;
inline constexpr const char* SOLO_SCRIPT = "window.__VELDRA_NATIVE__.solo = true;";
// Main windows open at once, at most: each holds a display connection's worth of resources
// and an engine's descriptors, and a page asking for more must not exhaust them.
inline constexpr std::size_t MAX_MAIN_WINDOWS = 64;

// Creates a main window on folder and starts its engine; the new label, or none when no
// window could be made or MAX_MAIN_WINDOWS are open. drop_point (logical pixels) marks a
// torn-off window; given the monitor under it, the window is fitted into its work area.
std::optional<std::string> create_main_window(
    App& app, std::filesystem::path folder, uint32_t list_depth,
    std::optional<runtime::LogicalPosition> drop_point = std::nullopt,
    std::optional<runtime::MonitorInfo> drop_monitor = std::nullopt);

// The window title for a folder: its last component, "Veldra" when it has none.
std::string folder_title(const std::filesystem::path& folder);

// The port recorded for Drafts windows in "engine.json", when valid.
std::optional<uint16_t> recorded_engine_port(App& app);

// "main" for labels starting with "main-", else the label.
std::string map_window_state_label(const std::string& label);

}  // namespace veldra_desktop
