#pragma once
// sway's IPC replies read into the screen facility's records: the window tree into window facts
// (front-most first), the output list into monitors. Pure functions over the JSON, so the rules
// are tested without a compositor.

#include <optional>
#include <vector>

#include "common/json.h"
#include "platform/windowing/windowing.h"

namespace corvu::windowing::wayland {

struct SwayWindows {
  std::vector<WindowFacts> windows;      // front-most first
  std::uint64_t root = 0;                // the tree's root: the desktop itself
  std::optional<std::uint64_t> focused;  // the focused window, or the root when the focus is on no window
};

SwayWindows read_sway_tree(const Json& tree);

// Active outputs in the order sway lists them; the one at the layout's origin is primary (the
// first when none is there).
std::vector<Monitor> read_sway_outputs(const Json& outputs);

// The layout's logical box: the union of the monitors' rectangles; empty without monitors.
PixelRect layout_box(const std::vector<Monitor>& monitors);

}  // namespace corvu::windowing::wayland
