#pragma once
// Clicks and wheel turns at a point named as fractions of one monitor. Each body resolves the
// display, the window and the application under the point, checks its grant and the secure
// input, shows the driving indicator while it acts and answers one sentence.

#include <cstdint>
#include <optional>
#include <string>

#include "actions/action_context.h"

namespace corvu::actions {

inline constexpr std::int64_t kMaxScrollLines = 40;

struct PointerTarget {
  RunningApp app;
  std::string label;
  int monitor = 0;
  double x = 0, y = 0, w = 0, h = 0;
  double px = 0, py = 0;
};

Result<PointerTarget> resolve_pointer_target(const ActionContext& ctx, const std::optional<std::string>& monitor,
                                             double nx, double ny, const std::string& verb,
                                             const std::optional<std::string>& actor);
// Moves the pointer to the desktop point with one absolute event.
Result<void> to_absolute_coordinates(const ActionContext& ctx, double px, double py);

Result<std::string> click_at_blocking(const ActionContext& ctx, const std::optional<std::string>& monitor, double nx,
                                      double ny, bool double_click, const std::optional<std::string>& actor);
Result<std::string> scroll_at_blocking(const ActionContext& ctx, const std::optional<std::string>& monitor, double nx,
                                       double ny, std::int64_t dy, std::int64_t dx,
                                       const std::optional<std::string>& actor);

// A whole percentage of a fraction, an exact half to the even neighbour ("12" for 0.125).
std::string percent_text(double fraction);
// Half away from zero, saturated to 32 bits; NaN gives 0.
std::int32_t round_to_int32(double v);

}  // namespace corvu::actions
