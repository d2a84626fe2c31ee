// Page state reports and the shared settings relay.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "runtime/window.hpp"

namespace veldra_desktop {

struct App;
class CommandTable;

inline constexpr std::array<std::string_view, 2> SHARED_SETTING_KEYS = {"veldra-settings",
                                                                        "veldra-mac"};
inline constexpr std::size_t MAX_SETTING_BYTES = 65536;

// A main window's page reports its state; replies null.
void shell_state(App& app, const runtime::WindowPtr& window, const nlohmann::json& report);

// A page stores a shared setting; it is kept, written, applied and relayed.
void settings_set(App& app, const runtime::WindowPtr& window, const std::string& key,
                  const std::string& value);

// shell_state and settings_set.
void register_page_state_commands(CommandTable& table);

}  // namespace veldra_desktop
