/*
 * Turns base64 text into bytes, and PNG bytes into the parts a test compares. Decoding walks the
 * chunks, checks each CRC, joins the IDAT data, inflates it and undoes the row filter. The
 * overloads with an output argument do the work, and the returning ones wrap them with fresh
 * storage.
 */
#pragma once
// Reads back the PNG files the capture writes: chunk names, filter bytes and RGBA pixels.

#include <libdeflate.h>
#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvu::testing {

struct DecodedPng {
  std::vector<std::string> chunks;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> filters;  // one per row
  std::vector<std::uint8_t> rgba;
};

// Into `out`, whose memory is reused from one call to the next (a loop over many images).
inline void base64_decode(const std::string& text, std::vector<std::uint8_t>& out) {
  // EVP_DecodeBlock writes 3 bytes for every 4 characters, padding included, so the buffer starts
  // at that size and is cut to the real length below.
  out.resize(text.size() / 4 * 3 + 3);
  int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) {
    out.clear();
    return;
  }
  // The returned count still includes the padding: "QQ==" gives n = 3 and pad = 2, which leaves 1
  // byte.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
}

inline std::vector<std::uint8_t> base64_decode(const std::string& text) {
  std::vector<std::uint8_t> out;
  base64_decode(text, out);
  return out;
}

// Into `d`, whose memory is reused from one call to the next; false when the file is not a PNG.
inline bool decode_png(const std::vector<std::uint8_t>& png, DecodedPng& d) {
  static const std::uint8_t sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || !std::equal(sig, sig + 8, png.begin())) return false;
  d.chunks.clear();
  d.filters.clear();
  d.width = d.height = 0;
  thread_local std::vector<std::uint8_t> idat, raw;
  idat.clear();
  std::size_t at = 8;
  auto u32 = [&](std::size_t i) {
    return (std::uint32_t(png[i]) << 24) | (std::uint32_t(png[i + 1]) << 16) | (std::uint32_t(png[i + 2]) << 8) |
           png[i + 3];
  };
  while (at + 12 <= png.size()) {
    std::uint32_t len = u32(at);
    std::string type(png.begin() + at + 4, png.begin() + at + 8);
    if (at + 12 + len > png.size()) return false;
    // The CRC covers the type and the data but not the length field, hence len + 4. The bounds
    // check above has to come first, because len is read from the file.
    std::uint32_t crc = libdeflate_crc32(0, png.data() + at + 4, len + 4);
    if (crc != u32(at + 8 + len)) return false;
    d.chunks.push_back(type);
    if (type == "IHDR") {
      d.width = u32(at + 8);
      d.height = u32(at + 12);
    }
    if (type == "IDAT") idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + len);
    // The 12 bytes are length, type and CRC: an IHDR with 13 data bytes moves `at` from 8 to 33.
    at += 12 + len;
  }
  std::size_t stride = std::size_t(d.width) * 4;
  raw.resize((stride + 1) * d.height);
  auto* dec = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  auto r = libdeflate_zlib_decompress(dec, idat.data(), idat.size(), raw.data(), raw.size(), &got);
  libdeflate_free_decompressor(dec);
  // Given a place for the count, libdeflate reports success on short output too, so the size
  // comparison is what catches missing rows.
  if (r != LIBDEFLATE_SUCCESS || got != raw.size()) return false;
  d.rgba.resize(stride * d.height);
  for (std::uint32_t y = 0; y < d.height; ++y) {
    const std::uint8_t* row = raw.data() + y * (stride + 1);
    d.filters.push_back(row[0]);
    std::uint8_t* out = d.rgba.data() + y * stride;
    // Undoes the Sub filter: each byte adds the decoded one 4 places back, the same channel of the
    // pixel to the left, modulo 256. A stored 250 after a 10 gives 4.
    for (std::size_t i = 0; i < stride; ++i) out[i] = static_cast<std::uint8_t>(row[1 + i] + (i >= 4 ? out[i - 4] : 0));
  }
  return true;
}

inline std::optional<DecodedPng> decode_png(const std::vector<std::uint8_t>& png) {
  DecodedPng d;
  if (!decode_png(png, d)) return std::nullopt;
  return d;
}

}  // namespace corvu::testing
