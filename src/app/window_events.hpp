// The window-event handler: focus order, window entries and engines of closed windows,
// dropped files.
#pragma once

#include "runtime/types.hpp"
#include "runtime/window.hpp"

namespace veldra_desktop {

struct App;

void on_window_event(App& app, const runtime::WindowPtr& window, const runtime::WindowEvent& event);

}  // namespace veldra_desktop
