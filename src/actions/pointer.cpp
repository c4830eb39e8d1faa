/*
 * Clicks or scrolls at a point given as fractions of a monitor, after finding out which
 * application owns the window there. resolve_pointer_target turns the fractions into desktop
 * coordinates, finds the window and its application and requires the grant; the PointerTarget it
 * fills carries point and process to the later steps. Both entry points then test for a focused
 * password field, compare the process under the point again, move the pointer and send the button
 * or wheel events. Those events carry no position, so the move has to come first.
 */
#include "actions/pointer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "actions/action_gate.h"

namespace corvu::actions {
namespace {

using input::InputEvent;
using input::PointerEvent;

std::string trimmed(const std::string& s) {
  const auto* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  // A string of blanks becomes empty, which resolve_pointer_target treats like no monitor named at
  // all.
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool in_unit_range(double v) { return v >= 0.0 && v <= 1.0; }  // false for NaN

// The last-moment check: the process under the point must still be the target's.
bool target_still_under_point(const ActionContext& ctx, const PointerTarget& t) {
  const std::uint32_t pid = ctx.view->pid_at_point(round_to_int32(t.px), round_to_int32(t.py));
  // A process id of 0 does not count as a match, even if the target's were 0 too.
  return pid != 0 && pid == t.app.pid;
}

}  // namespace

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. NaN is taken out first, since it
// would pass both range comparisons and reach the cast.
std::int32_t round_to_int32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Clamped before the cast, because converting a double outside the int32 range is undefined
  // behaviour; infinities end at the limits too.
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// 0.125 is 12.5 percent and gives "12", while 0.375 is 37.5 and gives "38".
std::string percent_text(double fraction) {
  // nearbyint under the default rounding mode rounds an exact half to the even neighbour.
  const double p = std::nearbyint(fraction * 100.0);
  return std::to_string(static_cast<long long>(p));
}

Result<PointerTarget> resolve_pointer_target(const ActionContext& ctx, const std::optional<std::string>& monitor,
                                             double nx, double ny, const std::string& verb,
                                             const std::optional<std::string>& actor) {
  auto displays = ctx.view->list_displays();
  if (displays.empty()) return Error("No displays could be enumerated.");
  const Display* chosen = nullptr;
  const std::string word = monitor ? trimmed(*monitor) : std::string();
  if (!word.empty()) {
    CORVU_TRY(int number, ctx.view->resolve_monitor(word, displays));
    // The number is looked up in the same list that was passed to resolve_monitor; chosen points
    // into that list, so displays must outlive it.
    for (const auto& d : displays)
      if (d.monitor == static_cast<std::uint64_t>(number)) {
        chosen = &d;
        break;
      }
    if (!chosen) return Error("That monitor just disconnected.");
  } else {
    for (const auto& d : displays)
      if (d.primary) {
        chosen = &d;
        break;
      }
    // With no display marked primary the first one serves; the list is known not to be empty here.
    if (!chosen) chosen = &displays.front();
  }
  if (!in_unit_range(nx) || !in_unit_range(ny))
    return Error("Click position out of range \xE2\x80\x94 coordinates must be within the monitor.");

  // An empty map is a desktop with no window: nothing is hit below, so nothing is clicked.
  auto windows = ctx.view->window_records();
  PointerTarget t;
  t.label = chosen->label;
  t.monitor = static_cast<int>(chosen->monitor);
  t.x = chosen->bounds.x;
  t.y = chosen->bounds.y;
  t.w = chosen->bounds.w;
  t.h = chosen->bounds.h;
  // Desktop coordinates, which can be negative: on a display 1920 wide that starts at x = -1920,
  // nx = 0.25 gives -1920 + 480 = -1440.
  t.px = chosen->bounds.x + nx * chosen->bounds.w;
  t.py = chosen->bounds.y + ny * chosen->bounds.h;
  // One window of unknown position stops the action wherever the others are, so this runs over the
  // whole list before the hit search.
  for (const auto& w : windows)
    if (!w.known)
      return Error(
          "A window's position could not be verified, so nothing was clicked \xE2\x80\x94 it could be exactly under "
          "this point.");
  const WindowRecord* hit = nullptr;
  // The first window holding the point wins, so the list has to run from front to back.
  for (const auto& w : windows) {
    const auto& b = w.bounds;
    // Left and top edges belong to the window, right and bottom edges do not: a window at x = 0
    // and 800 wide holds 799.5, while 800 falls to its neighbour.
    if (b.x <= t.px && t.px < b.x + b.w && b.y <= t.py && t.py < b.y + b.h) {
      hit = &w;
      break;
    }
  }
  if (!hit) return Error("Nothing is at that point \xE2\x80\x94 the window may have moved. Look at the screen again.");
  if (hit->pid == ctx.own_pid) return Error("Corvu OS never drives its own window.");
  bool found = false;
  for (auto& app : ctx.view->list_running_apps()) {
    if (app.pid == hit->pid) {
      t.app = std::move(app);
      found = true;
      break;
    }
  }
  // Readability and grant are decided per application, so a window whose process is not among the
  // running ones cannot go further.
  if (!found) return Error("The app under that point could not be identified, so it was not driven.");
  CORVU_TRY_VOID(ctx.view->require_app_readable(t.app.bundle_id, t.app.name));
  CORVU_TRY_VOID(require_grant(ctx, t.app, verb + " " + t.app.name, actor));
  return t;
}

// Sends the pointer move as well as working out the coordinates; the click or wheel events that
// follow act where it leaves the pointer.
Result<void> to_absolute_coordinates(const ActionContext& ctx, double px, double py) {
  const auto vs = ctx.input->virtual_screen();
  // A size of 1 would make the divisor below zero.
  if (vs.width < 2 || vs.height < 2) return Error("That point is outside every display.");
  // Maps the first pixel to 0 and the last to 65535, hence width - 1. With a virtual screen from x
  // = -1920 and 3840 wide, px = 0 gives 1920 * 65535 / 3839, rounded to 32776.
  const double ax = std::round((px - vs.x) * 65535.0 / (vs.width - 1));
  const double ay = std::round((py - vs.y) * 65535.0 / (vs.height - 1));
  // Written as a negated "inside" test so that NaN is refused as well.
  if (!(ax >= 0 && ax <= 65535) || !(ay >= 0 && ay <= 65535)) return Error("That point is outside every display.");
  const InputEvent move[] = {PointerEvent{static_cast<std::int32_t>(ax), static_cast<std::int32_t>(ay), 0,
                                          input::kMouseMove | input::kMouseVirtualDesk | input::kMouseAbsolute}};
  return send_inputs(*ctx.input, move);
}

Result<std::string> click_at_blocking(const ActionContext& ctx, const std::optional<std::string>& monitor, double nx,
                                      double ny, bool double_click, const std::optional<std::string>& actor) {
  CORVU_TRY(PointerTarget t, resolve_pointer_target(ctx, monitor, nx, ny, "click in", actor));
  // The gate's secure-input test once more: resolving the target may have waited on a consent card.
  if (ctx.view->focused_field_is_password())
    return Error("A password field has focus right now \xE2\x80\x94 refusing to click.");
  DrivingScope indicator(ctx.app, "Clicking in " + t.app.name, actor);
  if (!target_still_under_point(ctx, t))
    return Error("The window under that point changed \xE2\x80\x94 nothing was clicked. Look at the screen again.");
  CORVU_TRY_VOID(to_absolute_coordinates(ctx, t.px, t.py));
  // Without a move flag the zeros are not a position: the button goes down and up where the
  // pointer already is.
  const InputEvent click[] = {PointerEvent{0, 0, 0, input::kMouseLeftDown}, PointerEvent{0, 0, 0, input::kMouseLeftUp}};
  CORVU_TRY_VOID(send_inputs(*ctx.input, click));
  // A double click is the same press and release sent again at once; an error from either sending
  // replaces the success text.
  if (double_click) CORVU_TRY_VOID(send_inputs(*ctx.input, click));
  return std::string(double_click ? "Double-clicked" : "Clicked") + " at " + percent_text(nx) + "% across, " +
         percent_text(ny) + "% down " + t.label + " in " + t.app.name + ".";
}

Result<std::string> scroll_at_blocking(const ActionContext& ctx, const std::optional<std::string>& monitor, double nx,
                                       double ny, std::int64_t dy, std::int64_t dx,
                                       const std::optional<std::string>& actor) {
  if (dy == 0 && dx == 0) return Error("Nothing to scroll \xE2\x80\x94 both distances are zero.");
  // Compare without negating: -INT64_MIN would overflow.
  if (dy > kMaxScrollLines || dy < -kMaxScrollLines || dx > kMaxScrollLines || dx < -kMaxScrollLines)
    return Error("That is further than one scroll goes (max 40 lines) \xE2\x80\x94 scroll again for more.");
  CORVU_TRY(PointerTarget t, resolve_pointer_target(ctx, monitor, nx, ny, "scroll in", actor));
  // The gate's secure-input test once more: resolving the target may have waited on a consent card.
  if (ctx.view->focused_field_is_password())
    return Error("A password field has focus right now \xE2\x80\x94 refusing to scroll.");
  DrivingScope indicator(ctx.app, "Scrolling in " + t.app.name, actor);
  if (!target_still_under_point(ctx, t))
    return Error("The window under that point changed \xE2\x80\x94 nothing was scrolled. Look at the screen again.");
  CORVU_TRY_VOID(to_absolute_coordinates(ctx, t.px, t.py));
  // The line limit above keeps both products small enough for the int32 cast. An axis with
  // distance zero adds no event, and when both are set they go out in one call, vertical first.
  std::vector<InputEvent> wheel;
  if (dy != 0)
    wheel.emplace_back(PointerEvent{0, 0, static_cast<std::int32_t>(dy * input::kWheelDelta), input::kMouseWheel});
  // The sign is turned because a positive dx means left here, while a positive horizontal wheel
  // value scrolls right: dx = 2 sends minus two wheel steps.
  if (dx != 0)
    wheel.emplace_back(PointerEvent{0, 0, static_cast<std::int32_t>(dx * -input::kWheelDelta), input::kMouseHWheel});
  CORVU_TRY_VOID(send_inputs(*ctx.input, wheel));
  const std::int64_t n = std::max(dy < 0 ? -dy : dy, dx < 0 ? -dx : dx);
  const char* direction = dy > 0 ? "up" : dy < 0 ? "down" : dx > 0 ? "left" : "right";
  return "Scrolled " + std::to_string(n) + " line" + (n == 1 ? "" : "s") + " " + direction + " in " + t.app.name +
         " on " + t.label + ".";
}

}  // namespace corvu::actions
