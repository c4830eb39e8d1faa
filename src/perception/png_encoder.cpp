#include "perception/png_encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <libdeflate.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "perception/parallel.h"

namespace corvu::perception {
namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Appends the CRC over the chunk type and data written since `type_at`.
void finish_chunk(std::vector<std::uint8_t>& out, std::size_t type_at) {
  std::uint32_t crc = libdeflate_crc32(0, out.data() + type_at, out.size() - type_at);
  put_u32(out, crc);
}

// dst[i] = src[i] - src[i - 4], with the first pixel copied as it is.
void sub_filter_row(const std::uint8_t* src, std::uint8_t* dst, std::size_t stride) {
  std::memcpy(dst, src, std::min<std::size_t>(4, stride));
  std::size_t i = 4;
#if defined(__SSE2__)
  for (; i + 16 <= stride; i += 16) {
    __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i - 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_sub_epi8(cur, left));
  }
#endif
  for (; i < stride; ++i) dst[i] = static_cast<std::uint8_t>(src[i] - src[i - 4]);
}

// Blue, green, red, unused to red, green, blue, 255, one 32-bit pixel.
inline std::uint32_t swizzle(std::uint32_t p) {
  return ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16) | 0xFF000000u;
}

// The Sub filter of the converted row, converting on the way.
void sub_filter_row_bgrx(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  std::uint32_t left = 0;
  std::size_t x = 0;
#if defined(__SSE2__)
  if (width >= 5) {
    std::uint32_t first;
    std::memcpy(&first, src, 4);
    first = swizzle(first);
    std::memcpy(dst, &first, 4);
    x = 1;
    const __m128i low = _mm_set1_epi32(0xFF), mid = _mm_set1_epi32(0xFF00), opaque = _mm_set1_epi32(int(0xFF000000u));
    auto conv = [&](__m128i p) {
      __m128i r = _mm_and_si128(_mm_srli_epi32(p, 16), low);
      __m128i b = _mm_slli_epi32(_mm_and_si128(p, low), 16);
      return _mm_or_si128(_mm_or_si128(r, b), _mm_or_si128(_mm_and_si128(p, mid), opaque));
    };
    for (; x + 4 <= width; x += 4) {
      __m128i cur = conv(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4)));
      __m128i prev = conv(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4 - 4)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), _mm_sub_epi8(cur, prev));
    }
    std::memcpy(&left, src + x * 4 - 4, 4);
    left = swizzle(left);
  }
#endif
  for (; x < width; ++x) {
    std::uint32_t p;
    std::memcpy(&p, src + x * 4, 4);
    p = swizzle(p);
    for (int c = 0; c < 4; ++c)
      dst[x * 4 + c] = static_cast<std::uint8_t>((p >> (8 * c)) - (x == 0 ? 0u : (left >> (8 * c))));
    left = p;
  }
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A screen-sized image is filtered and deflated in strips of rows, one thread each: the
// encoding is most of a screenshot's time, and one core does it at about 200 MB/s.
constexpr std::size_t kStripMinBytes = 1u << 20;
constexpr std::uint32_t kStripMinRows = 64;
constexpr unsigned kMaxStrips = 8;
// zlib's first level with lazy matching: its levels 1-3 leave screens of text about 1.5x the
// size of a default PNG, level 4 about 1.1x, in about twice level 1's time.
constexpr int kStripLevel = 4;

unsigned strip_count(std::size_t filtered_size, std::uint32_t height) {
  if (filtered_size < 2 * kStripMinBytes) return 1;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto by_size = static_cast<unsigned>(filtered_size / kStripMinBytes);
  return std::max(1u, std::min({cores, kMaxStrips, by_size, height / kStripMinRows}));
}

struct Deflated {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
};

// One zlib stream out of strips deflated on their own: every strip but the last ends with a sync
// flush (an empty stored block, so the next strip's blocks start on a byte), and every strip but
// the first starts from the 32 KB of filtered bytes before it as its dictionary, so the join
// compresses about as well as one pass. zlib here: libdeflate writes only whole streams, which
// cannot be joined.
template <class Filter>
Result<Deflated> deflate_in_strips(const std::uint8_t* filtered, std::size_t row_bytes, std::uint32_t rows,
                                   unsigned strips, const Filter& filter_rows) {
  struct Strip {
    std::uint32_t first = 0, end = 0;
    std::unique_ptr<std::uint8_t[]> out;
    std::size_t size = 0;
    uLong adler = 1;
    bool ok = false;
  };
  std::vector<Strip> parts(strips);
  for (unsigned i = 0; i < strips; ++i) {
    parts[i].first = static_cast<std::uint32_t>(std::uint64_t(rows) * i / strips);
    parts[i].end = static_cast<std::uint32_t>(std::uint64_t(rows) * (i + 1) / strips);
  }
  // Every strip is filtered before any is deflated: a strip's dictionary is its neighbour's rows.
  run_in_parallel(strips, [&](std::size_t i) { filter_rows(parts[i].first, parts[i].end); });
  run_in_parallel(strips, [&](std::size_t i) {
    Strip& part = parts[i];
    const std::uint8_t* in = filtered + part.first * row_bytes;
    const std::size_t in_size = (part.end - part.first) * row_bytes;
    part.adler = libdeflate_adler32(1, in, in_size);
    z_stream z{};
    if (deflateInit2(&z, kStripLevel, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return;
    if (i > 0) {
      const std::size_t before = std::min<std::size_t>(32768, part.first * row_bytes);
      deflateSetDictionary(&z, in - before, static_cast<uInt>(before));
    }
    const std::size_t bound = deflateBound(&z, in_size) + 16;
    part.out = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(in_size);
    z.next_out = part.out.get();
    z.avail_out = static_cast<uInt>(bound);
    const bool last = i + 1 == parts.size();
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    part.ok = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
    part.size = bound - z.avail_out;
    deflateEnd(&z);
  });

  std::size_t total = 2 + 4;
  for (const auto& p : parts) {
    if (!p.ok) return Error("PNG write: the image data did not compress");
    total += p.size;
  }
  Deflated joined{std::make_unique_for_overwrite<std::uint8_t[]>(total), total};
  std::uint8_t* at = joined.bytes.get();
  *at++ = 0x78;  // deflate, 32 KB window
  *at++ = 0x5E;  // "fast" levels, no preset dictionary; the check bits make the pair a multiple of 31
  uLong adler = parts[0].adler;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::memcpy(at, parts[i].out.get(), parts[i].size);
    at += parts[i].size;
    if (i > 0)
      adler = adler32_combine(adler, parts[i].adler,
                              static_cast<z_off_t>((parts[i].end - parts[i].first) * row_bytes));
  }
  for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(adler >> shift);
  return joined;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height, PixelOrder order) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
    return Error("PNG header: image dimensions are out of range");
  const std::size_t stride = std::size_t(width) * 4;
  if (rgba.size() != stride * height) return Error("PNG write: pixel buffer does not match the image size");

  // Filtered scanlines: a filter byte 1 (Sub) and each byte minus the byte 4 to its left. The
  // scratch rows are written whole before they are read and kept per thread from one image to
  // the next (captures are at most 1568 pixels on a side): fresh pages for every image cost more
  // here than the filter itself.
  const std::size_t filtered_size = (stride + 1) * height;
  thread_local std::unique_ptr<std::uint8_t[]> scratch;
  thread_local std::size_t scratch_size = 0;
  if (scratch_size < filtered_size) {
    scratch = std::make_unique_for_overwrite<std::uint8_t[]>(filtered_size);
    scratch_size = filtered_size;
  }
  std::uint8_t* filtered = scratch.get();
  const auto filter_rows = [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end; ++y) {
      const std::uint8_t* src = rgba.data() + y * stride;
      std::uint8_t* dst = filtered + y * (stride + 1);
      dst[0] = 1;
      if (order == PixelOrder::bgrx)
        sub_filter_row_bgrx(src, dst + 1, width);
      else
        sub_filter_row(src, dst + 1, stride);
    }
  };

  const unsigned strips = strip_count(filtered_size, height);
  std::unique_ptr<std::uint8_t[]> deflated;
  std::size_t written = 0;
  if (strips > 1) {
    auto joined = deflate_in_strips(filtered, stride + 1, height, strips, filter_rows);
    if (!joined.ok()) return std::move(joined).error();
    written = joined.value().size;
    deflated = std::move(joined.value().bytes);
  } else {
    filter_rows(0, height);
    // Kept per thread too: its tables are as large as a small image.
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
    if (!compressor) compressor.reset(libdeflate_alloc_compressor(1));
    if (!compressor) return Error("PNG write: the compressor could not be created");
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filtered_size);
    // Not zeroed: only the pages the compressed data reach are ever touched.
    deflated = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    written = libdeflate_zlib_compress(compressor.get(), filtered, filtered_size, deflated.get(), bound);
  }
  if (written == 0) return Error("PNG write: the image data did not compress");
  if (written > 0x7FFFFFFF) return Error("PNG write: the image data are too large for one chunk");

  std::vector<std::uint8_t> out;
  out.reserve(8 + 25 + 12 + written + 12);
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.insert(out.end(), std::begin(kSignature), std::end(kSignature));

  put_u32(out, 13);
  std::size_t type_at = out.size();
  out.insert(out.end(), {'I', 'H', 'D', 'R'});
  put_u32(out, width);
  put_u32(out, height);
  out.insert(out.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, adaptive filtering, no interlace
  finish_chunk(out, type_at);

  put_u32(out, static_cast<std::uint32_t>(written));
  type_at = out.size();
  out.insert(out.end(), {'I', 'D', 'A', 'T'});
  out.insert(out.end(), deflated.get(), deflated.get() + written);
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
