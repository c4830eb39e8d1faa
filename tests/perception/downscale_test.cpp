// The fast box downscale against the plain one it replaced (every box summed pixel by pixel),
// byte for byte, over sizes that take each of its paths and pixels that reach every sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "perception/capture.h"
#include "perception/downscale.h"

namespace corvu::perception {
namespace {

// The earlier algorithm, unchanged: per output pixel, every source pixel of its box.
std::vector<std::uint8_t> plain_downscale(const std::vector<std::uint8_t>& rgba, std::uint64_t W, std::uint64_t H,
                                          std::uint64_t W2, std::uint64_t H2) {
  std::vector<std::uint32_t> col_start(W2), col_end(W2);
  for (std::uint64_t i = 0; i < W2; ++i) {
    std::uint64_t s = i * W / W2;
    std::uint64_t e = std::min<std::uint64_t>(((i + 1) * W + W2 - 1) / W2, W);
    col_start[i] = static_cast<std::uint32_t>(s);
    col_end[i] = static_cast<std::uint32_t>(std::max(e, s + 1));
  }
  std::vector<std::uint8_t> out(W2 * H2 * 4);
  std::vector<std::uint32_t> sums(W2 * 4);
  for (std::uint64_t j = 0; j < H2; ++j) {
    std::uint64_t rs = j * H / H2;
    std::uint64_t re = std::max(std::min<std::uint64_t>(((j + 1) * H + H2 - 1) / H2, H), rs + 1);
    std::fill(sums.begin(), sums.end(), 0u);
    for (std::uint64_t y = rs; y < re; ++y) {
      const std::uint8_t* row = rgba.data() + y * W * 4;
      for (std::uint64_t i = 0; i < W2; ++i)
        for (std::uint32_t x = col_start[i]; x < col_end[i]; ++x)
          for (int c = 0; c < 4; ++c) sums[i * 4 + c] += row[std::size_t(x) * 4 + c];
    }
    const auto rows = static_cast<std::uint32_t>(re - rs);
    for (std::uint64_t i = 0; i < W2; ++i) {
      const std::uint32_t n = rows * (col_end[i] - col_start[i]);
      for (int c = 0; c < 4; ++c) out[(j * W2 + i) * 4 + c] = static_cast<std::uint8_t>(sums[i * 4 + c] / n);
    }
  }
  return out;
}

enum class Fill { noise, white, ramp };

std::vector<std::uint8_t> pixels(std::uint64_t w, std::uint64_t h, Fill fill) {
  std::vector<std::uint8_t> p(w * h * 4);
  std::uint32_t seed = 0x9E3779B9u;
  for (std::size_t i = 0; i < p.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    switch (fill) {
      case Fill::noise:
        p[i] = static_cast<std::uint8_t>(seed >> 24);
        break;
      case Fill::white:
        p[i] = 0xFF;
        break;
      // Near-white with a little noise: sums just under the largest, where a rounding slip shows.
      case Fill::ramp:
        p[i] = static_cast<std::uint8_t>(250 + (seed >> 29));
        break;
    }
  }
  return p;
}

struct Size {
  std::uint64_t w, h;
};

// 1920, 2560 and 3840 wide take the vectorised path; 5120 x 1440 has boxes 4 wide and 5120 / 1568
// (> 3) gives boxes of 5, the general path; the thin and odd ones end rows in the scalar tail.
constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}, {2560, 1440}, {1600, 900}, {3440, 1440},
                           {5120, 1440}, {1080, 1920}, {1569, 1},    {1571, 3},   {4000, 17},
                           {1, 1600},    {6000, 2000}, {1569, 1569}, {3137, 7}};

TEST(Downscale, MatchesThePlainBoxAverageByteForByte) {
  for (const auto& s : kSizes)
    for (Fill fill : {Fill::noise, Fill::white, Fill::ramp}) {
      auto source = pixels(s.w, s.h, fill);
      auto [w2, h2] = scaled_size(s.w, s.h);
      auto expected = plain_downscale(source, s.w, s.h, w2, h2);
      CapturedPixels img{source, s.w, s.h};
      scale_to_limit(img);
      ASSERT_EQ(img.width, w2);
      ASSERT_EQ(img.height, h2);
      ASSERT_TRUE(img.rgba == expected) << s.w << "x" << s.h << " fill " << int(fill);
    }
}

TEST(Downscale, WindowSystemOrderGivesTheSameImageAsConvertingFirst) {
  for (const auto& s : kSizes) {
    auto bgrx = pixels(s.w, s.h, Fill::noise);
    // The same picture in red, green, blue, 255, as the separate conversion made it.
    auto rgba = bgrx;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      std::swap(rgba[i], rgba[i + 2]);
      rgba[i + 3] = 0xFF;
    }
    auto [w2, h2] = scaled_size(s.w, s.h);
    if (w2 == s.w && h2 == s.h) continue;
    auto expected = plain_downscale(rgba, s.w, s.h, w2, h2);
    std::vector<std::uint8_t> out(w2 * h2 * 4);
    box_downscale(bgrx.data(), s.w * 4, s.w, s.h, PixelOrder::bgrx, out.data(), w2, h2);
    ASSERT_TRUE(out == expected) << s.w << "x" << s.h;
  }
}

}  // namespace
}  // namespace corvu::perception
