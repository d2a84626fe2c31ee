// Where a dragged tab is: inside a window, on a tab strip, and where a carried window goes.
// Physical pixels throughout; comparisons in 64-bit floating point, so NaN hits nothing.
#pragma once

#include "core/state.hpp"
#include "runtime/types.hpp"

namespace veldra_desktop {

// The strip along the top of a main window that takes a dropped tab, in logical pixels.
inline constexpr double TAB_STRIP_HEIGHT = 52.0;

// Left and top edges belong to the rectangle, right and bottom edges do not.
bool inside_window(ScreenPoint cursor, runtime::PhysicalPosition position,
                   runtime::PhysicalSize size);

// Inside the window's width and its top TAB_STRIP_HEIGHT x scale pixels (not rounded).
bool inside_tab_strip(ScreenPoint cursor, runtime::PhysicalPosition position,
                      runtime::PhysicalSize size, double scale);

// The carried window's position: the start plus the cursor's travel, rounded per axis.
runtime::PhysicalPosition carried_position(runtime::PhysicalPosition window_start,
                                           ScreenPoint cursor_start, ScreenPoint cursor);

}  // namespace veldra_desktop
