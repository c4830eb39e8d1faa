// The product mark at the sizes the desktop gets: the same drawing at each, its corners clear,
// smooth where it is large.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "config/icon_mark.h"

namespace corvu::config {
namespace {

struct Pixel {
  std::uint8_t r, g, b, a;
};

Pixel at(const std::vector<std::uint8_t>& px, int size, double fx, double fy) {
  const auto x = static_cast<std::size_t>(fx * (size - 1) + 0.5), y = static_cast<std::size_t>(fy * (size - 1) + 0.5);
  const std::uint8_t* p = &px[(y * static_cast<std::size_t>(size) + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(IconMark, EverySizeDrawsTheSameMarkWithClearCorners) {
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    SCOPED_TRACE(size);
    const auto px = render_mark(size);
    ASSERT_EQ(px.size(), static_cast<std::size_t>(size) * size * 4);
    for (auto [fx, fy] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) EXPECT_EQ(at(px, size, fx, fy).a, 0);
    // The dot at the centre, the ground between it and the ring, the ring, the ground outside it.
    const Pixel dot = at(px, size, 0.5, 0.5), gap = at(px, size, 0.5, 0.5 - 5.5 / 32),
                ring = at(px, size, 0.5, 0.5 - 9.5 / 32), edge = at(px, size, 0.5, 0.5 - 13.5 / 32);
    EXPECT_EQ(dot.r, 0xE8);
    EXPECT_EQ(dot.a, 0xFF);
    EXPECT_EQ(gap.r, 0x14);
    EXPECT_EQ(ring.r, 0xE8);
    EXPECT_EQ(edge.r, 0x14);
    EXPECT_EQ(edge.a, 0xFF);
  }
  EXPECT_TRUE(render_mark(0).empty());
}

TEST(IconMark, LargeSizesHaveSmoothEdges) {
  const auto large = render_mark(256);
  bool partial = false;
  for (std::size_t i = 3; i < large.size(); i += 4) partial = partial || (large[i] > 0 && large[i] < 255);
  EXPECT_TRUE(partial) << "a 256-pixel icon has anti-aliased corners";
}

}  // namespace
}  // namespace corvu::config
