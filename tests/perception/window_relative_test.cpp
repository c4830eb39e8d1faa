// Window-relative extents (GTK 4, Wayland clients) moved onto the screen by the window's surface:
// the toolkit's undeclared margin around its frame is split evenly, a declared or absent one
// moves nothing more, and extreme numbers stay finite.
#include <gtest/gtest.h>

#include <climits>

#include "platform/accessibility/accessibility.h"

namespace corvu::accessibility {
namespace {

TEST(WindowRelative, TheFrameLandsInsideItsSurface) {
  struct Case {
    const char* what;
    ElementBounds frame, surface;
    ScreenOffset want;
  };
  const Case cases[] = {
      // gnome-calculator under openbox: a 5-pixel resize border on each side, not declared.
      {"undeclared margin", {0, 0, 355, 498}, {457, 164, 822, 672}, {462, 169}},
      {"surface fits the frame", {0, 0, 400, 300}, {100, 50, 500, 350}, {100, 50}},
      {"frame not at its own origin", {10, 20, 410, 320}, {100, 50, 500, 350}, {90, 30}},
      {"surface smaller than the frame", {0, 0, 400, 300}, {100, 50, 300, 250}, {100, 50}},
      {"window left of the screen", {0, 0, 200, 100}, {-150, 40, 50, 140}, {-150, 40}},
      {"odd margin rounds down", {0, 0, 100, 100}, {0, 0, 103, 101}, {1, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(window_relative_offset(c.frame, c.surface), c.want) << c.what;

  const ElementBounds key{16, 300, 71, 340};  // the calculator's "7"
  const auto on_screen = moved(key, window_relative_offset(cases[0].frame, cases[0].surface));
  EXPECT_EQ(on_screen.left, 478);
  EXPECT_EQ(on_screen.top, 469);
  EXPECT_EQ(on_screen.right, 533);
  EXPECT_EQ(on_screen.bottom, 509);

  const auto far = moved({INT32_MAX - 10, 0, INT32_MAX, 10}, ScreenOffset{INT32_MAX / 2, 0});
  EXPECT_LE(far.left, far.right);
  EXPECT_GT(far.right, 0);
}

}  // namespace
}  // namespace corvu::accessibility
