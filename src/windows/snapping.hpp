// Placing a window on a part of its monitor's work area, given as fractions of it.
#pragma once

#include <cstdint>

#include "runtime/types.hpp"
#include "runtime/window.hpp"

namespace veldra_desktop {

// A fraction as snapping takes it: finite values clamped to [0, 1], the rest 0.
double snap_fraction(double value);

// Position (work-area origin plus the near edges) and size in physical pixels. The far
// edges come from the summed fractions, so windows snapped to adjacent parts meet exactly.
struct SnapPlacement {
  runtime::PhysicalPosition position;
  runtime::PhysicalSize size;
  bool operator==(const SnapPlacement&) const = default;
};
SnapPlacement snap_placement(runtime::PhysicalPosition work_position,
                             runtime::PhysicalSize work_size, double x, double y, double w,
                             double h);

// Restores a maximised window, then moves and sizes it; every failure ends it quietly.
void snap_to_work_area(const runtime::WindowPtr& window, double x, double y, double w, double h);

}  // namespace veldra_desktop
