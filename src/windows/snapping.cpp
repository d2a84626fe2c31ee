/*
 * Turns fractions of a monitor's work area into a window rectangle. Each axis is computed on its
 * own as two rounded edges, whose difference is the size, and the work area's origin is added
 * last.
 */
#include "windows/snapping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "windows/pixel_math.hpp"

namespace veldra_desktop {

namespace {

// One axis: the near edge and the extent, at least 1.
std::pair<int32_t, uint32_t> snap_axis(uint32_t length, double start, double extent) {
  const double s = snap_fraction(start);
  const double e = snap_fraction(extent);
  const int32_t near = round_to_i32(s * length);
  // Rounding edges rather than sizes leaves no gap: on 1001 pixels the left half ends at 500.5,
  // rounded to 501, and the right half starts at 501 and is 500 wide. The cap at 1 keeps the far
  // edge within the work area.
  const int32_t far = round_to_i32(std::min(s + e, 1.0) * length);
  const int64_t size = int64_t{far} - near;
  // A zero extent, or one that rounds away, still gives a window of 1 pixel.
  return {near, size < 2 ? 1u : static_cast<uint32_t>(size)};
}

int32_t saturating_add(int32_t a, int32_t b) {
  // Summed in 64 bits, where two 32-bit values cannot overflow, then clamped.
  const int64_t sum = int64_t{a} + b;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

double snap_fraction(double value) {
  // clamp would pass NaN through, so it is caught first; infinity also becomes 0, not 1.
  if (!std::isfinite(value)) return 0;
  return std::clamp(value, 0.0, 1.0);
}

SnapPlacement snap_placement(runtime::PhysicalPosition work_position,
                             runtime::PhysicalSize work_size, double x, double y, double w,
                             double h) {
  auto [left, width] = snap_axis(work_size.width, x, w);
  auto [top, height] = snap_axis(work_size.height, y, h);
  return {{saturating_add(work_position.x, left), saturating_add(work_position.y, top)},
          {width, height}};
}

void snap_to_work_area(const runtime::WindowPtr& window, double x, double y, double w, double h) {
  auto monitor = window->current_monitor();
  if (!monitor) return;
  SnapPlacement place = snap_placement(monitor->work_position, monitor->work_size, x, y, w, h);
  // A maximised window would keep its size.
  if (auto maximized = window->is_maximized(); maximized && *maximized) (void)window->unmaximize();
  (void)window->set_position(place.position);
  (void)window->set_size(place.size);
}

}  // namespace veldra_desktop
