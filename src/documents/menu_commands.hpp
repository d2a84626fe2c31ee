// Menu commands by id: a fixed set is handled here; every other id goes to the page of the
// main window the user works in, which may define commands of its own.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "documents/native_menu.hpp"
#include "runtime/window.hpp"

namespace veldra_desktop {

struct App;
class CommandTable;

// Performs the id's action; ids are compared exactly. Main thread; holds the state lock only
// for single reads and changes, never across a window call, dialog or file write.
void handle_menu_event(App& app, std::string_view id);

// The framework's menu hook: hands the event's id to handle_menu_event.
void menu_event_listener(App& app, const std::string& id);

// open_files.
void register_menu_commands(CommandTable& table);

// Asks the window to close, as the user closing it would; errors are ignored.
void close_window(runtime::WindowPtr window);

// The index after "recent:": an optional "+" and one or more ASCII digits whose value fits
// in 64 bits; none for anything else.
std::optional<uint64_t> recent_menu_index(std::string_view rest);

}  // namespace veldra_desktop
