#include "perception/png_encoder.h"

#include <cstring>
#include <memory>

#include <libdeflate.h>
#include <openssl/evp.h>

namespace corvu::perception {
namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Appends length, type, data and the CRC over type and data. The data are already in `out` when
// `data_in_place` is set (IDAT is compressed straight into the output buffer).
void finish_chunk(std::vector<std::uint8_t>& out, std::size_t type_at) {
  std::uint32_t crc = libdeflate_crc32(0, out.data() + type_at, out.size() - type_at);
  put_u32(out, crc);
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
    return Error("PNG header: image dimensions are out of range");
  const std::size_t stride = std::size_t(width) * 4;
  if (rgba.size() != stride * height) return Error("PNG write: pixel buffer does not match the image size");

  // Filtered scanlines: a filter byte 1 (Sub) and each byte minus the byte 4 to its left.
  std::vector<std::uint8_t> filtered((stride + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = rgba.data() + y * stride;
    std::uint8_t* dst = filtered.data() + y * (stride + 1);
    dst[0] = 1;
    std::memcpy(dst + 1, src, 4);
    for (std::size_t i = 4; i < stride; ++i) dst[1 + i] = static_cast<std::uint8_t>(src[i] - src[i - 4]);
  }

  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(1));
  if (!compressor) return Error("PNG write: the compressor could not be created");
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filtered.size());

  std::vector<std::uint8_t> out;
  out.reserve(8 + 25 + 12 + bound + 12);
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.insert(out.end(), std::begin(kSignature), std::end(kSignature));

  put_u32(out, 13);
  std::size_t type_at = out.size();
  out.insert(out.end(), {'I', 'H', 'D', 'R'});
  put_u32(out, width);
  put_u32(out, height);
  out.insert(out.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, adaptive filtering, no interlace
  finish_chunk(out, type_at);

  std::size_t length_at = out.size();
  put_u32(out, 0);
  type_at = out.size();
  out.insert(out.end(), {'I', 'D', 'A', 'T'});
  std::size_t data_at = out.size();
  out.resize(data_at + bound);
  std::size_t written = libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(), out.data() + data_at, bound);
  if (written == 0) return Error("PNG write: the image data did not compress");
  if (written > 0x7FFFFFFF) return Error("PNG write: the image data are too large for one chunk");
  out.resize(data_at + written);
  for (int i = 0; i < 4; ++i) out[length_at + i] = static_cast<std::uint8_t>(written >> (24 - 8 * i));
  finish_chunk(out, type_at);

  put_u32(out, 0);
  type_at = out.size();
  out.insert(out.end(), {'I', 'E', 'N', 'D'});
  finish_chunk(out, type_at);
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length; encode in slices a multiple of 3 bytes long.
  constexpr std::size_t kSlice = 3 * (1u << 28);
  std::size_t in = 0, at = 0;
  while (in < bytes.size()) {
    std::size_t n = std::min(kSlice, bytes.size() - in);
    int w = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at), bytes.data() + in, static_cast<int>(n));
    at += static_cast<std::size_t>(w);
    in += n;
  }
  out.resize(at);
  return out;
}

}  // namespace corvu::perception
