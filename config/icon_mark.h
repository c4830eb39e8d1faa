#pragma once
// The product mark (a light ring with a dot on a dark rounded square, corners transparent) drawn at
// any size: the window's own icon at 32 pixels and the desktop's icons at theirs.

#include <cstdint>
#include <vector>

namespace corvu::config {

// `size` x `size` RGBA pixels, rows top to bottom. Sizes up to 32 are drawn one sample a pixel
// (the 32-pixel drawing is the window icon's, pixel for pixel); larger ones average 4 x 4 samples a
// pixel so their edges are smooth. A size below 1 gives no pixels.
std::vector<std::uint8_t> render_mark(int size);

}  // namespace corvu::config
