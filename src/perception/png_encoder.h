#pragma once
// PNG of 8-bit RGBA pixels with the Sub filter on every row and the fastest deflate setting; only
// the signature and the IHDR, IDAT and IEND chunks. And padded standard Base64 without breaks.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace corvu::perception {

// Errors read "PNG header: {detail}" or "PNG write: {detail}".
Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height);
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace corvu::perception
