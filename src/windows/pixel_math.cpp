/*
 * Conversions and sums with a defined result for every input.
 */
#include "windows/pixel_math.hpp"

#include <cmath>
#include <limits>

namespace veldra_desktop {

int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);  // halves away from zero
  // The limits are tested before the cast, since casting a double outside the 32-bit range is
  // undefined.
  if (r <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (r >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

int32_t wrapping_add(int32_t a, int32_t b) {
  // Unsigned addition wraps by definition where signed overflow is undefined: the largest value
  // plus 1 gives the smallest.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace veldra_desktop
