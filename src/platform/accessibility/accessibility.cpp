#include "platform/accessibility/accessibility.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace corvu::accessibility {
namespace {
// Limiting to half the 32-bit range keeps a later right minus left within int32: 1073741823 +
// 1073741824 = 2147483647.
std::int32_t clamped(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
}
// Half of what `outer` has beyond `inner`: the margin on one side.
std::int64_t margin(std::int64_t outer, std::int64_t inner) { return std::max<std::int64_t>(0, outer - inner) / 2; }
}  // namespace

// Example: frame (0,0,100,50) on surface (200,100,320,170) has margins of 10 on each side, so the
// offset is (210,110). Sums run in 64 bits, so extreme coordinates cannot overflow before
// clamping.
ScreenOffset window_relative_offset(const ElementBounds& frame, const ElementBounds& surface) {
  const std::int64_t dx = std::int64_t{surface.left} - frame.left +
                          margin(std::int64_t{surface.right} - surface.left, std::int64_t{frame.right} - frame.left);
  const std::int64_t dy = std::int64_t{surface.top} - frame.top +
                          margin(std::int64_t{surface.bottom} - surface.top, std::int64_t{frame.bottom} - frame.top);
  return ScreenOffset{clamped(dx), clamped(dy)};
}

// Each edge is clamped by itself, so a box pushed past the limit shrinks instead of wrapping.
ElementBounds moved(const ElementBounds& b, ScreenOffset o) {
  return ElementBounds{clamped(std::int64_t{b.left} + o.dx), clamped(std::int64_t{b.top} + o.dy),
                       clamped(std::int64_t{b.right} + o.dx), clamped(std::int64_t{b.bottom} + o.dy)};
}

}  // namespace corvu::accessibility
