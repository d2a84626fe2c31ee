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

// An engine announced its origin: the request that waited for one opens on it, or waits
// again when the window went before its origin was recorded.
void open_waiting_aux_window(App& app);

}  // namespace veldra_desktop
