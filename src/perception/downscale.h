#pragma once
// The box downscale of captures: each output pixel is the floor of the average of its box of
// source pixels, every channel alike. Separable (each source row is summed across once, then the
// rows of a box are added), vectorised for boxes of up to 4 x 4 pixels (any shrink to at most
// a third), and exact: the same bytes as summing every box pixel by pixel.

#include <cstddef>
#include <cstdint>

namespace corvu::perception {

// Byte order of a source pixel. `bgrx` is the window system's own (blue, green, red, unused):
// the output is still red, green, blue, and its alpha is 255.
enum class PixelOrder : std::uint8_t { rgba, bgrx };

// Shrinks `src` (`w` x `h`, rows `src_stride` bytes apart) into `dst` (`w2` x `h2`, RGBA, rows
// packed). `w2` <= `w` and `h2` <= `h`, none of them 0.
void box_downscale(const std::uint8_t* src, std::size_t src_stride, std::size_t w, std::size_t h, PixelOrder order,
                   std::uint8_t* dst, std::size_t w2, std::size_t h2);

}  // namespace corvu::perception
