// Display order, labels and monitor words over made-up display lists.
#include <gtest/gtest.h>

#include "perception/displays.h"

namespace corvu::perception {
namespace {

// Checks how raw monitors become a numbered, labelled list and how a user's words pick one from
// it. The helper lays out n screens of 1920 x 1080 from left to right and passes them through
// number_displays; its primary argument is a zero-based index, while the resulting monitor numbers
// start at 1. The label and word tests take their lists from it, and the sorting and missing-main
// tests write their own monitors. resolve_monitor gives either a monitor number or an error
// sentence, which is compared in full.
std::vector<DisplayInfo> displays(std::size_t n, std::size_t primary) {
  std::vector<windowing::Monitor> raw;
  for (std::size_t i = 0; i < n; ++i)
    raw.push_back(windowing::Monitor{PixelRect{1920 * static_cast<int>(i), 0, 1920, 1080}, i == primary, 0});
  return number_displays(raw);
}

// A single display gets neither a position word nor "main", even though it is the primary one.
// With five, only the main one is marked.
TEST(Displays, LabelsCarryPositionWordsForTwoAndThreeAndMainForTheRest) {
  struct Case {
    std::size_t count, primary;
    std::vector<std::string> labels;
  } cases[] = {
      {1, 0, {"monitor 1"}},
      {2, 1, {"monitor 1 (left)", "monitor 2 (right, main)"}},
      {3, 1, {"monitor 1 (left)", "monitor 2 (middle, main)", "monitor 3 (right)"}},
      {5, 2, {"monitor 1", "monitor 2", "monitor 3 (main)", "monitor 4", "monitor 5"}},
  };
  for (const auto& c : cases) {
    auto list = displays(c.count, c.primary);
    // A wrong size has to end the test here, because the loop below indexes both lists.
    ASSERT_EQ(list.size(), c.labels.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].label, c.labels[i]);
      EXPECT_EQ(list[i].monitor, i + 1);
    }
  }
}

// The handles serve as name tags for following the order. Handles 3 and 2 share left edge 0 and
// are ordered by top, 0 before 1080; 1 and 5 have equal rectangles and keep their input order; 4
// has no width and is dropped, though it lies furthest left.
TEST(Displays, SortByLeftThenTopStablyAndDropEmptyRectangles) {
  std::vector<windowing::Monitor> raw = {
      {PixelRect{1920, 0, 1920, 1080}, false, 1}, {PixelRect{0, 1080, 1920, 1080}, false, 2},
      {PixelRect{0, 0, 1920, 1080}, true, 3},     {PixelRect{-1280, 0, 0, 1024}, false, 4},  // no width
      {PixelRect{1920, 0, 1920, 1080}, false, 5},
  };
  auto list = number_displays(raw);
  ASSERT_EQ(list.size(), 4u);
  std::vector<std::int32_t> handles;
  for (const auto& d : list) handles.push_back(d.handle);
  EXPECT_EQ(handles, (std::vector<std::int32_t>{3, 2, 1, 5}));
}

TEST(Displays, MonitorWordsResolveOrSayWhy) {
  // A case fills either number or sentence. Filler words and a leading "#" are ignored, and a dot
  // acts as a space, so "Monitor #2." gives 2 but "1.5" is quoted back as "1 5". A hyphen stays
  // part of its word: "far left" resolves and "far-left" does not. "my screen" leaves nothing to
  // quote. "0" is a number without a monitor, while the 25-digit one is too large for 64 bits and
  // is treated as text that names none. With five displays "middle" is 3, although their labels
  // carry no position words.
  struct Case {
    std::size_t count;
    std::size_t primary;
    std::string text;
    std::optional<std::uint64_t> number;
    std::string sentence;
  } cases[] = {
      {1, 0, "left", 1, ""},
      {1, 0, "right", 1, ""},
      {1, 0, "middle", 1, ""},
      {1, 0, "center", 1, ""},
      {1, 0, "main", 1, ""},
      {1, 0, "2", std::nullopt, "There is no monitor 2 \u2014 1 display is connected."},
      {2, 1, "main", 2, ""},
      {2, 1, "right", 2, ""},
      {2, 1, "middle", std::nullopt,
       "With 2 displays there is no single middle one \u2014 say left, right, or a monitor number."},
      {2, 1, "0", std::nullopt, "There is no monitor 0 \u2014 2 displays are connected."},
      {3, 0, "center", 2, ""},
      {3, 0, "centre", 2, ""},
      {3, 0, "middle", 2, ""},
      {5, 0, "middle", 3, ""},
      {2, 0, "2", 2, ""},
      {2, 0, "#2", 2, ""},
      {2, 0, "monitor 2", 2, ""},
      {2, 0, "Monitor #2.", 2, ""},
      {2, 0, "display 2", 2, ""},
      {2, 0, "+2", 2, ""},
      {2, 0, "02", 2, ""},
      {3, 0, "second", std::nullopt,
       "\"second\" doesn't name a monitor \u2014 say a number (1\u20133), left/right/middle, or main."},
      {3, 0, "2nd", std::nullopt,
       "\"2nd\" doesn't name a monitor \u2014 say a number (1\u20133), left/right/middle, or main."},
      {3, 0, "two", std::nullopt,
       "\"two\" doesn't name a monitor \u2014 say a number (1\u20133), left/right/middle, or main."},
      {2, 0, "The LEFT screen", 1, ""},
      {2, 0, "far left", 1, ""},
      {2, 0, "far-left", std::nullopt,
       "\"far-left\" doesn't name a monitor \u2014 say a number (1\u20132), left/right/middle, or main."},
      {2, 0, "my screen", std::nullopt,
       "\"\" doesn't name a monitor \u2014 say a number (1\u20132), left/right/middle, or main."},
      {2, 0, "1.5", std::nullopt,
       "\"1 5\" doesn't name a monitor \u2014 say a number (1\u20132), left/right/middle, or main."},
      {2, 0, "-1", std::nullopt,
       "\"-1\" doesn't name a monitor \u2014 say a number (1\u20132), left/right/middle, or main."},
      {2, 0, "1234567890123456789012345", std::nullopt,
       "\"1234567890123456789012345\" doesn't name a monitor \u2014 say a number (1\u20132), left/right/middle, or "
       "main."},
      {0, 0, "1", std::nullopt, "No displays are connected."},
  };
  for (const auto& c : cases) {
    // A count of 0 gives an empty list, and then even "1" is answered with the sentence about no
    // displays.
    auto list = displays(c.count, c.primary);
    auto r = resolve_monitor(c.text, list);
    if (c.number) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
      EXPECT_EQ(*r, *c.number) << c.text;
    } else {
      // The error is read only after this check, since a result that succeeded has no message to
      // compare.
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message, c.sentence) << c.text;
    }
  }
}

TEST(Displays, MainFailsWhenNoDisplayIsPrimary) {
  // Both monitors are valid and neither is primary, so "main" has to fail with its own sentence
  // instead of falling back to the first display.
  auto list = number_displays({windowing::Monitor{PixelRect{0, 0, 800, 600}, false, 0},
                               windowing::Monitor{PixelRect{800, 0, 800, 600}, false, 0}});
  auto r = resolve_monitor("main", list);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Could not tell which display is the main one.");
}

}  // namespace
}  // namespace corvu::perception
