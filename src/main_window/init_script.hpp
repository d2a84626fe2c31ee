// The per-window start-up script: the native information, the system language and the
// page-side settings relay.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/state.hpp"

namespace veldra_desktop {

struct App;

// The object every page gets as window.__VELDRA_NATIVE__; keys in byte order.
nlohmann::json native_info(App& app, const std::string& kind, const WebStorage& store);

// The whole start-up script for a window of the given kind ("main", "about", …).
std::string build_init_script(App& app, const std::string& kind);

// The fixed page-side part.
std::string_view init_script_source();

}  // namespace veldra_desktop
