#include "config/icon_mark.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace corvu::config {

namespace {

struct Colour {
  double r, g, b;
};
constexpr Colour kMark{0xE8, 0xB4, 0x4C};
constexpr Colour kGround{0x14, 0x16, 0x1C};

// What covers the point (x, y) of a square of `n` pixels: nothing (corner), the ground or the mark.
// The proportions are those of the 32-pixel drawing.
enum class Cover { none, ground, mark };
Cover cover_at(double x, double y, int n) {
  const double s = n / 32.0;
  const double radius = 7.0 * s, ring_outer = 11.0 * s, ring_inner = 8.0 * s, dot = 3.0 * s;
  const double c = (n - 1) / 2.0;
  // Distance outside the rounded square's inner rectangle.
  const double dx = std::max(0.0, std::abs(x - c) - (c - radius));
  const double dy = std::max(0.0, std::abs(y - c) - (c - radius));
  if (std::hypot(dx, dy) > radius) return Cover::none;
  const double d = std::hypot(x - c, y - c);
  return (d <= ring_outer && d >= ring_inner) || d <= dot ? Cover::mark : Cover::ground;
}

}  // namespace

std::vector<std::uint8_t> render_mark(int size) {
  if (size < 1) return {};
  const int k = size > 32 ? 4 : 1;
  const auto n = static_cast<std::size_t>(size);
  std::vector<std::uint8_t> out(n * n * 4, 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int ground = 0, mark = 0;
      for (int j = 0; j < k; ++j) {
        for (int i = 0; i < k; ++i) {
          // One sample: the pixel's own point; several: spread evenly over the pixel around it.
          const double sx = k == 1 ? x : x - 0.5 + (i + 0.5) / k;
          const double sy = k == 1 ? y : y - 0.5 + (j + 0.5) / k;
          switch (cover_at(sx, sy, size)) {
            case Cover::none: break;
            case Cover::ground: ++ground; break;
            case Cover::mark: ++mark; break;
          }
        }
      }
      const int covered = ground + mark;
      if (covered == 0) continue;
      std::uint8_t* p = &out[(static_cast<std::size_t>(y) * n + static_cast<std::size_t>(x)) * 4];
      // Colour averaged over the covered samples, coverage as alpha (straight, not premultiplied).
      const double m = static_cast<double>(mark) / covered;
      p[0] = static_cast<std::uint8_t>(std::lround(kGround.r + (kMark.r - kGround.r) * m));
      p[1] = static_cast<std::uint8_t>(std::lround(kGround.g + (kMark.g - kGround.g) * m));
      p[2] = static_cast<std::uint8_t>(std::lround(kGround.b + (kMark.b - kGround.b) * m));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (k * k)));
    }
  }
  return out;
}

}  // namespace corvu::config
