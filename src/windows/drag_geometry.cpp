/*
 * Hit tests and the position of a carried window, computed in double and turned back into whole
 * pixels only for the position.
 */
#include "windows/drag_geometry.hpp"

#include "windows/pixel_math.hpp"

namespace veldra_desktop {

namespace {

bool inside(ScreenPoint c, runtime::PhysicalPosition p, double width, double height) {
  // Widened before adding, so left + width cannot overflow 32 bits. With left 100 and width 50, x
  // = 100 is inside and 150 is not.
  const double left = p.x, top = p.y;
  return c.x >= left && c.x < left + width && c.y >= top && c.y < top + height;
}

}  // namespace

bool inside_window(ScreenPoint cursor, runtime::PhysicalPosition position,
                   runtime::PhysicalSize size) {
  return inside(cursor, position, size.width, size.height);
}

bool inside_tab_strip(ScreenPoint cursor, runtime::PhysicalPosition position,
                      runtime::PhysicalSize size, double scale) {
  // At scale 1.5 the strip is 52 x 1.5 = 78 physical pixels high.
  return inside(cursor, position, size.width, TAB_STRIP_HEIGHT * scale);
}

runtime::PhysicalPosition carried_position(runtime::PhysicalPosition window_start,
                                           ScreenPoint cursor_start, ScreenPoint cursor) {
  // Measured from the start of the drag, so rounding does not add up over many moves: start 100
  // and a travel of 2.5 give 103.
  return {wrapping_add(window_start.x, round_to_i32(cursor.x - cursor_start.x)),
          wrapping_add(window_start.y, round_to_i32(cursor.y - cursor_start.y))};
}

}  // namespace veldra_desktop
