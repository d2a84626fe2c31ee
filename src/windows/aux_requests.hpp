// Requests for the auxiliary windows from menus and commands.
#pragma once

#include <optional>
#include <string>

namespace veldra_desktop {

struct App;

// Raises the window of that kind (switching it to the tab), or opens it on an engine's
// origin; without one yet, the request waits for the next engine to announce itself and a
// Drafts window is opened when there is no main window at all. Any thread.
void open_aux_window(App& app, const std::string& kind,
                     const std::optional<std::string>& tab = std::nullopt);

}  // namespace veldra_desktop
