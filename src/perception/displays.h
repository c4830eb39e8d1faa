#pragma once
// Connected displays in their fixed order, their labels, and the monitor words a companion uses
// to name one ("2", "left", "main"). Read afresh for every command; nothing is cached.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "perception/desktop.h"
#include "platform/windowing/windowing.h"

namespace corvu::perception {

// A rectangle in screen pixels: left, top, width, height.
struct Bounds {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const Bounds&) const = default;
};

struct DisplayInfo {
  std::string label;          // "monitor 2 (right, main)"
  std::uint64_t monitor = 0;  // 1-based position in sorted order
  Bounds bounds;
  std::int32_t handle = 0;
  bool primary = false;
};

// The connected displays, sorted and numbered. Never fails; empty when none can be read.
std::vector<DisplayInfo> list_displays(const Desktop& desktop);

// Builds the sorted, numbered list from the window system's monitors in enumeration order
// (entries without area are dropped first). The part of list_displays that does not touch the
// screen.
std::vector<DisplayInfo> number_displays(const std::vector<windowing::Monitor>& monitors);

// Label of the display at 0-based `position` among `count` displays.
std::string display_label(std::size_t position, std::size_t count, bool primary);

// Indices of `rects` ordered by left edge, then top edge; stable.
std::vector<std::size_t> sort_displays(const std::vector<Bounds>& rects);

// The `monitor` number a trimmed, non-empty monitor text names, or one sentence.
Result<std::uint64_t> resolve_monitor(std::string_view text, const std::vector<DisplayInfo>& displays);

// The display whose `monitor` equals `number`, or null.
const DisplayInfo* display_by_number(const std::vector<DisplayInfo>& displays, std::uint64_t number);

// Overlap area of two rectangles: 0 unless both overlap widths are positive. Operands that are
// not numbers are ignored by the min/max steps, so a NaN edge yields the other edge.
double overlap_area(const Bounds& a, const Bounds& b);

OrderedJson to_json(const Bounds& b);

}  // namespace corvu::perception
