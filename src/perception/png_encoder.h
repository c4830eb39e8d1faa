#pragma once
// PNG of 8-bit RGBA pixels with the Sub filter on every row and the fastest deflate setting; only
// the signature and the IHDR, IDAT and IEND chunks. And padded standard Base64 without breaks.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "perception/downscale.h"

namespace corvu::perception {

// Errors read "PNG header: {detail}" or "PNG write: {detail}". Pixels in the window system's
// order are converted as the rows are filtered: the same PNG as of the converted pixels.
Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height, PixelOrder order = PixelOrder::rgba);
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace corvu::perception
