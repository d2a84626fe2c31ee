// Pixel arithmetic of dragging and snapping: rounding and adding that never trap.
#pragma once

#include <cstdint>

namespace veldra_desktop {

// Rounded to the nearest integer, halves away from zero, saturated to the 32-bit range;
// NaN gives 0.
int32_t round_to_i32(double value);

// Two's-complement addition: wraps instead of overflowing.
int32_t wrapping_add(int32_t a, int32_t b);

}  // namespace veldra_desktop
