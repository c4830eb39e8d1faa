#include "perception/downscale.h"
#include "perception/parallel.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvu::perception {
namespace {

// [start, end) in source pixels of every output column (or row): starts rounded down, ends
// rounded up, each end at most the source size and at least start + 1.
struct Boxes {
  std::vector<std::uint32_t> start, end;
  std::uint32_t widest = 0;
  std::uint32_t narrowest = 0xFFFFFFFFu;
};

Boxes boxes(std::size_t n, std::size_t n2) {
  Boxes b;
  b.start.resize(n2);
  b.end.resize(n2);
  for (std::size_t i = 0; i < n2; ++i) {
    const std::size_t s = i * n / n2;
    const std::size_t e = std::max(std::min((i + 1) * n / n2 + ((i + 1) * n % n2 != 0), n), s + 1);
    b.start[i] = static_cast<std::uint32_t>(s);
    b.end[i] = static_cast<std::uint32_t>(e);
    b.widest = std::max(b.widest, static_cast<std::uint32_t>(e - s));
    b.narrowest = std::min(b.narrowest, static_cast<std::uint32_t>(e - s));
  }
  return b;
}

// Any box size: 32-bit sums and a division per channel.
void downscale_any(const std::uint8_t* src, std::size_t stride, PixelOrder order, std::uint8_t* dst, std::size_t w2,
                   std::size_t j0, std::size_t j1, const Boxes& cols, const Boxes& rows) {
  const bool bgrx = order == PixelOrder::bgrx;
  std::vector<std::uint32_t> sums(w2 * 4);
  for (std::size_t j = j0; j < j1; ++j) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (std::size_t y = rows.start[j]; y < rows.end[j]; ++y) {
      const std::uint8_t* row = src + y * stride;
      for (std::size_t i = 0; i < w2; ++i) {
        std::uint32_t* s = sums.data() + i * 4;
        for (std::size_t x = cols.start[i]; x < cols.end[i]; ++x) {
          const std::uint8_t* p = row + x * 4;
          s[0] += p[0];
          s[1] += p[1];
          s[2] += p[2];
          s[3] += p[3];
        }
      }
    }
    const std::uint32_t nr = rows.end[j] - rows.start[j];
    std::uint8_t* out = dst + j * w2 * 4;
    for (std::size_t i = 0; i < w2; ++i, out += 4) {
      const std::uint32_t n = nr * (cols.end[i] - cols.start[i]);
      const std::uint32_t* s = sums.data() + i * 4;
      if (bgrx) {
        out[0] = static_cast<std::uint8_t>(s[2] / n);
        out[1] = static_cast<std::uint8_t>(s[1] / n);
        out[2] = static_cast<std::uint8_t>(s[0] / n);
        out[3] = 0xFF;
      } else {
        for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>(s[c] / n);
      }
    }
  }
}

#if defined(__SSE2__)
constexpr std::size_t kMaxBox = 4;
constexpr std::size_t kRing = 8;  // source rows kept summed across; more than a box is tall

// A vector register as a container element (the bare type's alignment attribute would be dropped).
struct Vec {
  __m128i v;
};

// Boxes of at most 4 x 4 pixels. Every source row is summed across into one 16-bit lane per
// channel of each output column (one 16-byte load per column, masked to the box's width), kept
// in a ring of rows; an output row adds its box's rows and divides by multiplying with a 16-bit
// reciprocal: floor(s * ceil(65536 / n) / 65536) equals floor(s / n) for every s <= 255 n,
// n <= 16, since s times the reciprocal's excess (< n) stays below 65536.
void downscale_small_boxes(const std::uint8_t* src, std::size_t stride, std::size_t w, PixelOrder order,
                           std::uint8_t* dst, std::size_t w2, std::size_t j0, std::size_t j1, const Boxes& cols,
                           const Boxes& rows) {
  const std::size_t pairs = (w2 + 1) / 2;
  // Column pairs whose two loads stay inside the source row.
  std::size_t vec_pairs = 0;
  while (vec_pairs < w2 / 2 && cols.start[2 * vec_pairs + 1] + kMaxBox <= w) ++vec_pairs;

  __m128i masks[kMaxBox + 1];
  for (std::size_t n = 0; n <= kMaxBox; ++n) {
    alignas(16) std::uint8_t m[16] = {};
    std::memset(m, 0xFF, n * 4);
    masks[n] = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
  }
  std::vector<std::uint8_t> col_width(w2);
  for (std::size_t i = 0; i < w2; ++i) col_width[i] = static_cast<std::uint8_t>(cols.end[i] - cols.start[i]);

  // recip[(nr - 1) * pairs + p]: the reciprocals of the two columns of pair p under a box nr rows tall.
  std::vector<Vec> recip(kMaxBox * pairs);
  for (std::size_t nr = 1; nr <= kMaxBox; ++nr)
    for (std::size_t p = 0; p < pairs; ++p) {
      alignas(16) std::uint16_t m[8] = {};
      for (std::size_t k = 0; k < 2; ++k) {
        const std::size_t i = 2 * p + k;
        if (i >= w2) break;
        const std::size_t n = nr * (cols.end[i] - cols.start[i]);
        const auto r = static_cast<std::uint16_t>((65536 + n - 1) / n);
        for (std::size_t c = 0; c < 4; ++c) m[k * 4 + c] = r;
      }
      recip[(nr - 1) * pairs + p].v = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
    }

  std::vector<Vec> ring(kRing * pairs);
  const __m128i zero = _mm_setzero_si128();
  auto sum_across = [&](std::size_t y) {
    const std::uint8_t* row = src + y * stride;
    Vec* out = ring.data() + (y % kRing) * pairs;
    for (std::size_t p = 0; p < vec_pairs; ++p) {
      const std::size_t i = 2 * p;
      __m128i v0 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + cols.start[i] * 4)),
                                 masks[col_width[i]]);
      __m128i v1 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + cols.start[i + 1] * 4)),
                                 masks[col_width[i + 1]]);
      __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(v0, zero), _mm_unpackhi_epi8(v0, zero));
      __m128i s1 = _mm_add_epi16(_mm_unpacklo_epi8(v1, zero), _mm_unpackhi_epi8(v1, zero));
      out[p].v = _mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
    }
    auto* lanes = reinterpret_cast<std::uint16_t*>(out);
    for (std::size_t i = 2 * vec_pairs; i < 2 * pairs; ++i) {
      std::uint16_t s[4] = {0, 0, 0, 0};
      if (i < w2)
        for (std::size_t x = cols.start[i]; x < cols.end[i]; ++x)
          for (std::size_t c = 0; c < 4; ++c) s[c] = static_cast<std::uint16_t>(s[c] + row[x * 4 + c]);
      std::memcpy(lanes + i * 4, s, sizeof s);
    }
  };

  const bool bgrx = order == PixelOrder::bgrx;
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  auto finish = [&](__m128i q) {
    // Blue, green, red, unused lanes to red, green, blue.
    if (bgrx) q = _mm_shufflehi_epi16(_mm_shufflelo_epi16(q, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    return q;
  };

  std::size_t next_row = 0;
  for (std::size_t j = j0; j < j1; ++j) {
    const std::size_t rs = rows.start[j], re = rows.end[j], nr = re - rs;
    for (std::size_t y = std::max(next_row, rs); y < re; ++y) sum_across(y);
    next_row = std::max(next_row, re);
    const Vec* r[kMaxBox];
    for (std::size_t k = 0; k < nr; ++k) r[k] = ring.data() + ((rs + k) % kRing) * pairs;
    const Vec* rc = recip.data() + (nr - 1) * pairs;
    std::uint8_t* out = dst + j * w2 * 4;
    auto average = [&](std::size_t p) {
      __m128i a = r[0][p].v;
      for (std::size_t k = 1; k < nr; ++k) a = _mm_add_epi16(a, r[k][p].v);
      return finish(_mm_mulhi_epu16(a, rc[p].v));
    };
    std::size_t p = 0;
    for (; p + 2 <= pairs && 2 * p + 4 <= w2; p += 2) {
      __m128i px = _mm_packus_epi16(average(p), average(p + 1));
      if (bgrx) px = _mm_or_si128(px, opaque);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * p * 4), px);
    }
    if (p < pairs) {
      alignas(16) std::uint8_t tail[16];
      __m128i px = _mm_packus_epi16(average(p), p + 1 < pairs ? average(p + 1) : zero);
      if (bgrx) px = _mm_or_si128(px, opaque);
      _mm_store_si128(reinterpret_cast<__m128i*>(tail), px);
      std::memcpy(out + 2 * p * 4, tail, (w2 - 2 * p) * 4);
    }
  }
}
#endif

}  // namespace

void box_downscale(const std::uint8_t* src, std::size_t src_stride, std::size_t w, std::size_t h, PixelOrder order,
                   std::uint8_t* dst, std::size_t w2, std::size_t h2) {
  const Boxes cols = boxes(w, w2), rows = boxes(h, h2);
  auto band = [&](std::size_t j0, std::size_t j1) {
#if defined(__SSE2__)
    // A box of one pixel would need the reciprocal 65536; a shrink never makes one.
    if (cols.widest <= kMaxBox && rows.widest <= kMaxBox && cols.narrowest * rows.narrowest >= 2) {
      downscale_small_boxes(src, src_stride, w, order, dst, w2, j0, j1, cols, rows);
      return;
    }
#endif
    downscale_any(src, src_stride, order, dst, w2, j0, j1, cols, rows);
  };
  // Bands of output rows on their own threads: a screenful is several milliseconds of work, and
  // each band reads only its own source rows. Small images stay on the calling thread.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t bands = std::min<std::size_t>({4, cores, std::max<std::size_t>(1, w * h / (1u << 19))});
  run_in_parallel(bands, [&](std::size_t b) { band(h2 * b / bands, h2 * (b + 1) / bands); });
}

}  // namespace corvu::perception
