#include "common/json_text.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvu {
namespace {

// Printable ASCII other than '"' and '\\': written as it is by the library too.
bool plain(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'),
                del = _mm_set1_epi8(0x7F);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Signed: bytes from 0x80 up are negative, so one compare finds them and the controls.
    __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, quote));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, del)));
    if (_mm_movemask_epi8(bad) != 0) return false;
  }
#endif
  for (; i < n; ++i)
    if (p[i] < 0x20 || p[i] >= 0x7F || p[i] == '"' || p[i] == '\\') return false;
  return true;
}

void append_string(std::string& out, const std::string& s) {
  if (plain(s)) {
    out.push_back('"');
    out.append(s);
    out.push_back('"');
  } else {
    out += OrderedJson(s).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  }
}

}  // namespace

void append_json_text(std::string& out, const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, k);
        out.push_back(':');
        append_json_text(out, v);
      }
      out.push_back('}');
      return;
    }
    case OrderedJson::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& v : value) {
        if (!first) out.push_back(',');
        first = false;
        append_json_text(out, v);
      }
      out.push_back(']');
      return;
    }
    case OrderedJson::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    default:
      out += value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
      return;
  }
}

std::string json_text(const OrderedJson& value) {
  std::string out;
  append_json_text(out, value);
  return out;
}

}  // namespace corvu
