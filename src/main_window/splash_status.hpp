// The status line of a window's splash page. A text written before the page has loaded
// lands in the document the page replaces; so each window's latest text is kept and
// written again when its splash page has loaded.
#pragma once

#include <string>
#include <string_view>

#include "runtime/types.hpp"
#include "runtime/window.hpp"

namespace veldra_desktop {

struct App;

// Keeps text as the window's latest status and returns the script that shows it.
std::string keep_status_text(App& app, const runtime::WindowPtr& window, std::string_view text);

// Window events: a local page that finished loading gets the latest text again; a destroyed
// window's text is dropped.
void on_status_window_event(App& app, const runtime::WindowPtr& window,
                            const runtime::WindowEvent& event);

}  // namespace veldra_desktop
