/*
 * Numbers the monitors from left to right, labels them, and turns words such as "the left screen"
 * into one of those numbers. The backend's list is filtered, sorted and numbered from 1 without
 * gaps, and resolve_monitor depends on that: left is 1 and right is the count. The overlap
 * calculation and the JSON form of a rectangle, used when windows are matched to displays and
 * replies are written, also live here.
 */
#include "perception/displays.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/utf8.h"
#include "perception/text.h"
#include "platform/windowing/windowing.h"

namespace corvu::perception {
namespace {

// Words dropped from a monitor text before it is read ("the left screen", "monitor #2").
constexpr std::string_view kFillers[] = {"my", "on", "the", "screen", "monitor", "display"};

std::string displays_connected(std::uint64_t n, std::size_t count) {
  return "There is no monitor " + std::to_string(n) + " \u2014 " + std::to_string(count) +
         (count == 1 ? " display is connected." : " displays are connected.");
}

// An optional "+" and then decimal digits only, fitting 64 bits.
std::optional<std::uint64_t> read_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, since unsigned arithmetic would wrap silently and turn a huge
    // number into a plausible small one.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// min/max that pass over an operand that is not a number.
double min_num(double a, double b) {
  // std::min with a NaN gives a result that depends on argument order, so NaN is dealt with first;
  // two NaNs still give NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
double max_num(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

}  // namespace

// Returns indexes into `rects`, not rectangles: left edges of 1920 and 0 give {1, 0}. Equal left
// edges are ordered by top edge, and full ties keep their input order.
std::vector<std::size_t> sort_displays(const std::vector<Bounds>& rects) {
  std::vector<std::size_t> order(rects.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // `<` on NaN is false both ways, so an unordered comparison counts as equal.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rects[a].x < rects[b].x) return true;
    if (rects[b].x < rects[a].x) return false;
    return rects[a].y < rects[b].y;
  });
  return order;
}

// The position counts from 0. Position 0 of 2, primary, gives "monitor 1 (left, main)"; with four
// displays no side word is used, and a single display is never called main.
std::string display_label(std::size_t position, std::size_t count, bool primary) {
  std::vector<std::string_view> words;
  if (count == 2) words.emplace_back(position == 0 ? "left" : "right");
  if (count == 3) words.emplace_back(position == 0 ? "left" : position == 1 ? "middle" : "right");
  if (primary && count >= 2) words.emplace_back("main");
  std::string label = "monitor " + std::to_string(position + 1);
  if (words.empty()) return label;
  label += " (";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) label += ", ";
    label += words[i];
  }
  return label + ")";
}

std::vector<DisplayInfo> number_displays(const std::vector<windowing::Monitor>& monitors) {
  // Displays without an area are dropped before numbering, so they leave no gap. The pointers
  // refer to the caller's list, which stays unchanged throughout.
  std::vector<const windowing::Monitor*> kept;
  for (const auto& m : monitors)
    if (m.rect.width > 0 && m.rect.height > 0) kept.push_back(&m);
  std::vector<Bounds> rects;
  rects.reserve(kept.size());
  for (const auto* k : kept)
    rects.push_back(Bounds{double(k->rect.x), double(k->rect.y), double(k->rect.width), double(k->rect.height)});
  std::vector<DisplayInfo> out;
  auto order = sort_displays(rects);
  for (std::size_t pos = 0; pos < order.size(); ++pos) {
    const auto& k = *kept[order[pos]];
    out.push_back(DisplayInfo{display_label(pos, kept.size(), k.primary), pos + 1, rects[order[pos]],
                              static_cast<std::int32_t>(k.handle), k.primary});
  }
  return out;
}

std::vector<DisplayInfo> list_displays(const Desktop& desktop) { return number_displays(desktop.screen->monitors()); }

// Expects the full list from number_displays, because it answers from the count alone for digits
// and sides; a filtered list would give wrong numbers.
Result<std::uint64_t> resolve_monitor(std::string_view text, const std::vector<DisplayInfo>& displays) {
  const std::size_t n = displays.size();
  if (n == 0) return Error("No displays are connected.");
  std::string lowered = utf8::unicode_lower(text);
  for (char& c : lowered)
    if (c == '#' || c == '.') c = ' ';
  std::string cleaned;
  // "the left screen" is reduced to "left" and "Monitor #2" to "2", with inner spaces collapsed so
  // that "far  left" still matches.
  for (const auto& word : split_unicode_whitespace(lowered)) {
    if (std::find(std::begin(kFillers), std::end(kFillers), word) != std::end(kFillers)) continue;
    if (!cleaned.empty()) cleaned += ' ';
    cleaned += word;
  }
  if (auto number = read_unsigned(utf8::trim(cleaned))) {
    // A number out of range, 0 included, is an error and is not tried as a word.
    if (*number >= 1 && *number <= n) return *number;
    return Error(displays_connected(*number, n));
  }
  auto is = [&](std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), cleaned) != words.end();
  };
  if (is({"left", "leftmost", "far left"})) return std::uint64_t{1};
  if (is({"right", "rightmost", "far right"})) return std::uint64_t{n};
  if (is({"middle", "center", "centre"})) {
    // Integer division makes 3 displays give 2 and 5 give 3; an even count has no middle.
    if (n % 2 == 1) return std::uint64_t{n / 2 + 1};
    return Error("With " + std::to_string(n) +
                 " displays there is no single middle one \u2014 say left, right, or a monitor number.");
  }
  if (is({"main", "primary", "builtin", "built-in", "laptop"})) {
    for (const auto& d : displays)
      if (d.primary) return d.monitor;
    return Error("Could not tell which display is the main one.");
  }
  return Error("\"" + cleaned + "\" doesn't name a monitor \u2014 say a number (1\u2013" + std::to_string(n) +
               "), left/right/middle, or main.");
}

// The pointer refers into `displays` and lasts only as long as that vector is unchanged.
const DisplayInfo* display_by_number(const std::vector<DisplayInfo>& displays, std::uint64_t number) {
  for (const auto& d : displays)
    if (d.monitor == number) return &d;
  return nullptr;
}

double overlap_area(const Bounds& a, const Bounds& b) {
  // Spans of 0 to 1920 and 1900 to 2000 overlap by 1920 - 1900 = 20; a negative result means a
  // gap.
  double ox = min_num(a.x + a.w, b.x + b.w) - max_num(a.x, b.x);
  double oy = min_num(a.y + a.h, b.y + b.h) - max_num(a.y, b.y);
  // Each side is tested alone, because two negative gaps would multiply to a positive area. The
  // negated form also catches NaN.
  if (!(ox > 0) || !(oy > 0)) return 0;
  double area = ox * oy;
  return area > 0 ? area : 0;
}

OrderedJson to_json(const Bounds& b) {
  // JSON has no NaN or infinity, so such values are written as null.
  auto num = [](double v) { return std::isfinite(v) ? OrderedJson(v) : OrderedJson(nullptr); };
  OrderedJson j = OrderedJson::object();
  j["x"] = num(b.x);
  j["y"] = num(b.y);
  j["w"] = num(b.w);
  j["h"] = num(b.h);
  return j;
}

}  // namespace corvu::perception
