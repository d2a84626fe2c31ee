// A dragging program for the file-drop test: another X client that drags a text/uri-list
// over the protocol that file managers use (XDND). Kept apart: Xlib's macros clash with C++.
#pragma once

#include <gdk/gdk.h>

#include <string>

namespace veldra_test {

// The X window id of a realised GDK window.
unsigned long x11_window_id(GdkWindow* window);

// Enters target, moves to the root point (x, y) and drops uri_list, serving the data when
// asked. Whether the target accepted and finished the drop.
bool xdnd_drop(unsigned long target, int x, int y, const std::string& uri_list);

}  // namespace veldra_test
