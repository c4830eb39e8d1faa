// Capture over the fixture desktop: scaling, the mask, the PNG form and the refusals.
#include <gtest/gtest.h>

#include "perception/capture.h"
#include "perception/png_check.h"
#include "perception/png_encoder.h"
#include "perception/watch_state.h"
#include "platform/accessibility/fixture/fixture_accessibility.h"
#include "platform/windowing/fixture/fixture_screen.h"

namespace corvu::perception {
namespace {

using accessibility::FixtureAccessibility;
using windowing::FixtureScreen;
using windowing::FixtureWindow;
using windowing::Monitor;
using windowing::PixelRect;
using windowing::WindowFacts;

// The process id that capture must take as this program's own. SetUp installs it as an override,
// so windows built with pid 1000 are masked while those of 2000 and 3000 are judged as other
// programs.
constexpr std::uint32_t kOwnPid = 1000;
// Pure red appears neither in the background nor in the mask grey 0x1A1A1A, so a single red pixel
// in a decoded image means that part of the own window leaked through.
constexpr std::uint32_t kOwnColour = 0xFF0000;
constexpr std::uint32_t kBackground = 0x204060;

// Builds a window that a test can then alter through its facts. The rectangle is x, y, width,
// height in desktop pixels. The class stays unset, so identity comes from the process path
// registered for pid unless a test fills the class in.
FixtureWindow window(std::uint64_t id, std::uint32_t pid, PixelRect rect, std::uint32_t rgb = 0x00FF00) {
  FixtureWindow w;
  w.facts.id = id;
  w.facts.pid = pid;
  w.facts.title = "window " + std::to_string(id);
  w.facts.frame = rect;
  w.rgb = rgb;
  return w;
}

// Gives each test a fresh scripted desktop with three known processes: this program, an ordinary
// editor and a terminal. Monitors and windows are left to the test, which sets them before it
// captures.
class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_ = std::make_shared<FixtureScreen>();
    screen_->set_background(kBackground);
    screen_->set_process(kOwnPid, "/opt/corvu/corvu-os");
    screen_->set_process(2000, "/usr/bin/gedit");
    screen_->set_process(3000, "/usr/bin/xterm");
    // The override lives outside the fixture object, so it has to be installed before a capture
    // and withdrawn in TearDown.
    set_own_process_id_for_tests(kOwnPid);
    reset_watch_for_tests();
  }
  // Without this the pid override would outlive the test and apply to later ones in the same run.
  // It restores the process id only; a test that sets an own-window source must clear that itself.
  void TearDown() override { set_own_process_id_for_tests(std::nullopt); }
  // Capture reads no accessibility tree.
  Desktop desktop() const { return {screen_, std::make_shared<FixtureAccessibility>()}; }
  // The two displays touch at x = 1920. The left one is above the 1568 limit and comes back scaled
  // to 1568 x 882, while the right one, 1280 x 1024, keeps its size; a result's width therefore
  // tells which display it shows.
  void two_monitors(bool primary_left = true) {
    screen_->set_monitors({Monitor{PixelRect{0, 0, 1920, 1080}, primary_left, 1},
                           Monitor{PixelRect{1920, 0, 1280, 1024}, !primary_left, 2}});
  }
  // Undoes both encodings of a reply's image. Bad data marks the test as failed but yields an
  // empty image, because ASSERT cannot be used in a function that returns a value; pixel loops in
  // the callers then simply run zero times.
  static testing::DecodedPng decode(const std::string& b64) {
    auto d = testing::decode_png(testing::base64_decode(b64));
    EXPECT_TRUE(d.has_value());
    return d.value_or(testing::DecodedPng{});
  }
  // Shared with each Desktop that desktop() hands out, so changes made here between two captures
  // are seen by the next one.
  std::shared_ptr<FixtureScreen> screen_;
};

// Expected sizes keep the aspect ratio: 3440 x 1440 gives 1440 * 1568 / 3440 = 656.4, so 656.
// Portrait screens are limited by height, 1568 x 980 sits on the limit and stays as it is, and
// 1569 x 1 must not lose its only row.
TEST(CaptureScaling, LongerSideIsAtMost1568) {
  struct Case {
    std::uint64_t w, h, w2, h2;
  } cases[] = {{3840, 2160, 1568, 882}, {2560, 1440, 1568, 882}, {1920, 1080, 1568, 882},
               {1600, 900, 1568, 882},  {5120, 1440, 1568, 441}, {3440, 1440, 1568, 656},
               {1080, 1920, 882, 1568}, {1568, 980, 1568, 980},  {1569, 1, 1568, 1}};
  for (const auto& c : cases) EXPECT_EQ(scaled_size(c.w, c.h), std::make_pair(c.w2, c.h2)) << c.w << "x" << c.h;
}

TEST(CaptureScaling, AveragesBoxesOfSourcePixels) {
  // 3136 x 2 of alternating black and white columns shrinks to 1568 x 1 of mid grey.
  CapturedPixels img{std::vector<std::uint8_t>(3136 * 2 * 4), 3136, 2};
  for (std::size_t i = 0; i < 3136 * 2; ++i) {
    // The width is even, so the parity of the running index is the parity of the column, and both
    // rows carry the same stripes.
    std::uint8_t v = (i % 2) ? 255 : 0;
    img.rgba[i * 4] = img.rgba[i * 4 + 1] = img.rgba[i * 4 + 2] = v;
    img.rgba[i * 4 + 3] = 255;
  }
  scale_to_limit(img);
  ASSERT_EQ(img.width, 1568u);
  ASSERT_EQ(img.height, 1u);
  for (std::size_t i = 0; i < 1568; ++i) {
    // Each target pixel covers a 2 x 2 box with two black and two white pixels: 510 / 4 = 127.5,
    // and the fraction is dropped. Picking a single source pixel would give 0 or 255 instead.
    EXPECT_EQ(img.rgba[i * 4], 127);
    EXPECT_EQ(img.rgba[i * 4 + 3], 255);
  }
}

TEST(CapturePng, HasOnlyTheThreeChunksAndTheSubFilterOnEveryRow) {
  CapturedPixels img{std::vector<std::uint8_t>(37 * 11 * 4), 37, 11};
  // The pattern runs through the alpha bytes too, so the round trip also shows that the default
  // pixel order keeps alpha rather than forcing it to 255.
  for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>(i * 7 + 3);
  auto png = encode_png_rgba(img.rgba, 37, 11);
  ASSERT_TRUE(png.ok());
  auto d = testing::decode_png(*png);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // A PNG stores one filter byte ahead of each row; 1 is Sub, so eleven rows must give eleven
  // ones.
  EXPECT_EQ(d->filters, std::vector<std::uint8_t>(11, 1));
  EXPECT_EQ(d->rgba, img.rgba);
  // The header fields start after the 8-byte signature and the 8 bytes of chunk length and type.
  // Width and height take 8 more, which puts the bit depth at offset 24 and the colour type at 25.
  EXPECT_EQ((*png)[8 + 8 + 8], 8);  // bit depth
  EXPECT_EQ((*png)[8 + 8 + 9], 6);  // RGBA
  std::string b64 = base64_encode(*png);
  EXPECT_EQ(b64.find('\n'), std::string::npos);
  EXPECT_EQ(b64.size() % 4, 0u);
  // Two input bytes fill three base64 digits, so one padding sign is needed; this pins the padding
  // that the length check alone would not.
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{'a', 'b'}), "YWI=");
}

// Screen-sized images are deflated in strips joined into one stream: whatever the number of rows
// per strip, the image reads back exactly (an error in a strip's end or dictionary, or in the
// joined check sum, breaks the decode or the pixels).
TEST(CapturePng, ScreenSizedImagesInStripsReadBackExactly) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{800, 600}, {1568, 882}, {1568, 981}, {1920, 1080},
                                                            {700, 3001}};
  for (auto [w, h] : sizes) {
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    // Text-like runs with repeats a strip's dictionary can reach, and noise that it cannot.
    std::uint32_t seed = w * 31 + h;
    for (std::size_t i = 0; i < rgba.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      // Bytes 0 to 4095 are noise, 4096 to 12287 repeat every 97 bytes, then the cycle starts
      // again. The generator is seeded from the size, so a failing image can be reproduced.
      rgba[i] = (i / 4096) % 3 == 0 ? static_cast<std::uint8_t>(seed >> 24) : static_cast<std::uint8_t>((i % 97) * 3);
    }
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 0xFF;
    auto png = encode_png_rgba(rgba, w, h);
    ASSERT_TRUE(png.ok()) << w << "x" << h;
    auto d = testing::decode_png(*png);
    ASSERT_TRUE(d) << w << "x" << h;
    EXPECT_EQ(d->chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(d->filters, std::vector<std::uint8_t>(h, 1));
    EXPECT_TRUE(d->rgba == rgba) << w << "x" << h;
  }
}

TEST(CapturePng, WindowSystemOrderGivesTheSamePngAsConvertingFirst) {
  // The first element names std::pair so that the list's element type can be deduced; the bare
  // braces after it take that type.
  for (auto [w, h] : {std::pair{1u, 3u}, {2u, 3u}, {4u, 3u}, {5u, 3u}, {6u, 3u}, {8u, 3u}, {9u, 3u}, {37u, 3u},
                      {1568u, 3u}, {1568u, 882u}}) {
    std::vector<std::uint8_t> bgrx(std::size_t(w) * h * 4);
    std::uint32_t seed = w;
    // The fourth byte of each pixel is noise as well. The encoder must ignore it and write 255,
    // otherwise its output would differ from the converted copy below.
    for (auto& b : bgrx) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    auto rgba = bgrx;
    // The reference conversion: bytes 10, 20, 30, 77 become 30, 20, 10, 255.
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      std::swap(rgba[i], rgba[i + 2]);
      rgba[i + 3] = 0xFF;
    }
    auto a = encode_png_rgba(bgrx, w, h, PixelOrder::bgrx);
    auto b = encode_png_rgba(rgba, w, h);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b) << w;
  }
}

// The whole capture with the pixels lent in the window system's order: the reply is the one of
// a screen that hands over R, G, B, 255, with and without the downscale, own window masked.
TEST_F(Capture, WindowSystemOrderGivesTheSameReply) {
  // The first size is under the limit, the second is scaled down to 1568 x 882 and the third lies
  // exactly on the limit, so the reply is compared both with and without scaling.
  const PixelRect sizes[] = {{0, 0, 800, 600}, {0, 0, 1920, 1080}, {0, 0, 1568, 980}};
  for (const auto& size : sizes) {
    screen_->set_monitors({Monitor{size, true, 1}});
    screen_->set_windows({window(1, kOwnPid, PixelRect{-100, 50, 500, 200}, kOwnColour),
                          window(2, 2000, PixelRect{300, 100, 301, 333}, 0x12AB34),
                          window(3, 2000, PixelRect{3, 7, 11, 13}, 0xFEDCBA)});
    screen_->capture_window_system_order(false);
    auto plain = capture_screen_blocking(desktop(), std::nullopt);
    screen_->capture_window_system_order(true);
    auto lent = capture_screen_blocking(desktop(), std::nullopt);
    ASSERT_TRUE(plain.ok() && lent.ok());
    // Comparing the whole JSON covers sizes, labels and refusals along with the image text.
    EXPECT_EQ(to_json(*plain), to_json(*lent)) << size.width;
    auto d = decode(lent->png_base64);
    // The lent pixels carry no promise about their fourth byte, so the finished image is checked
    // to be opaque everywhere.
    for (std::size_t i = 3; i < d.rgba.size(); i += 4) ASSERT_EQ(d.rgba[i], 0xFF);
  }
}

// The display is smaller than the scaling limit, so image and desktop coordinates match one to one
// and pixels can be checked exactly.
TEST_F(Capture, MaskPaintsExactlyTheOwnWindowAndNothingBeyond) {
  screen_->set_monitors({Monitor{PixelRect{0, 0, 800, 600}, true, 1}});
  // The own window reaches 100 pixels past the left edge; another app's window overlaps it.
  screen_->set_windows({window(1, kOwnPid, PixelRect{-100, 50, 500, 200}, kOwnColour),
                        window(2, 2000, PixelRect{300, 100, 300, 300}, 0x00FF00)});
  auto r = capture_screen_blocking(desktop(), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message;
  auto d = decode(r->png_base64);
  ASSERT_EQ(d.width, 800u);
  std::size_t grey = 0, red = 0;
  for (std::uint32_t y = 0; y < d.height; ++y)
    for (std::uint32_t x = 0; x < d.width; ++x) {
      const std::uint8_t* p = d.rgba.data() + (std::size_t(y) * d.width + x) * 4;
      bool inside = x < 500 && y >= 50 && y < 250;  // painted from the left edge, 500 wide
      bool is_grey = p[0] == 0x1A && p[1] == 0x1A && p[2] == 0x1A && p[3] == 0xFF;
      // The mask also wins where the green window overlaps: x 300 to 499, y 100 to 249 must be
      // grey, not green.
      EXPECT_EQ(is_grey, inside) << x << "," << y;
      if (is_grey) ++grey;
      if (p[0] == 0xFF && p[1] == 0 && p[2] == 0) ++red;
      ASSERT_EQ(p[3], 0xFF);
    }
  EXPECT_EQ(grey, 500u * 200u);
  EXPECT_EQ(red, 0u);
}

TEST_F(Capture, OwnWindowAcrossTwoDisplaysIsPaintedOnBoth) {
  two_monitors();
  screen_->set_windows({window(1, kOwnPid, PixelRect{1820, 100, 200, 100}, kOwnColour)});
  // The map needs another app's window to be readable at all.
  auto other = window(2, 2000, PixelRect{0, 800, 100, 100});
  // The own window spans x 1820 to 2019, so 100 columns fall on each side of the border at 1920
  // and each display needs its own part of the mask.
  screen_->set_windows({window(1, kOwnPid, PixelRect{1820, 100, 200, 100}, kOwnColour), other});
  auto r = capture_screen_blocking(desktop(), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->displays.size(), 2u);
  for (const auto& f : r->displays) {
    auto d = decode(*f.png_base64);
    std::size_t red = 0, grey = 0;
    for (std::size_t i = 0; i < d.rgba.size(); i += 4) {
      red += d.rgba[i] == 0xFF && d.rgba[i + 1] == 0 && d.rgba[i + 2] == 0;
      grey += d.rgba[i] == 0x1A && d.rgba[i + 1] == 0x1A && d.rgba[i + 2] == 0x1A;
    }
    EXPECT_EQ(red, 0u) << f.label;
    // No exact count here: the left image is scaled from 1920 to 1568 columns, so the number of
    // grey pixels differs from the 100 x 100 on the desktop.
    EXPECT_GT(grey, 0u) << f.label;
  }
}

// One refused display does not fail the whole call. The call fails only when no requested display
// gives an image, and the refusal text then becomes the error.
TEST_F(Capture, TerminalRefusesItsDisplayOnly) {
  two_monitors();
  // The terminal lies wholly on the second display, x 2000 to 2399. The refusal names it from its
  // executable, Xterm, not from its title.
  screen_->set_windows({window(1, 3000, PixelRect{2000, 100, 400, 300}), window(2, 2000, PixelRect{10, 10, 300, 300})});
  auto r = capture_screen_blocking(desktop(), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->displays.size(), 2u);
  EXPECT_TRUE(r->displays[0].png_base64);
  EXPECT_FALSE(r->displays[1].png_base64);
  EXPECT_EQ(r->displays[1].width, 0u);
  EXPECT_EQ(*r->displays[1].refused,
            "Not captured \u2014 Xterm is visible on this display and is off limits (terminals, Windows Settings, the "
            "credential prompts and password managers are never photographed).");
  // The top-level image repeats that of a captured display; here the primary was captured.
  EXPECT_EQ(r->png_base64, *r->displays[0].png_base64);
  auto j = to_json(*r);
  EXPECT_FALSE(j["displays"][1].contains("png_base64"));
  EXPECT_FALSE(j["displays"][0].contains("refused"));

  // Asking for the refused display alone leaves nothing to return, so the same sentence arrives as
  // an error.
  auto only2 = capture_screen_blocking(desktop(), std::string("2"));
  ASSERT_FALSE(only2.ok());
  EXPECT_EQ(only2.error().message, *r->displays[1].refused);
  auto left = capture_screen_blocking(desktop(), std::string("left"));
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->displays.size(), 1u);
  auto five = capture_screen_blocking(desktop(), std::string("5"));
  ASSERT_FALSE(five.ok());
  EXPECT_EQ(five.error().message, "There is no monitor 5 \u2014 2 displays are connected.");
}

TEST_F(Capture, PrimaryRefusedGivesTheOtherDisplaysImageAtTheTop) {
  two_monitors(/*primary_left=*/false);
  screen_->set_windows({window(1, 3000, PixelRect{2000, 100, 400, 300}), window(2, 2000, PixelRect{10, 10, 300, 300})});
  auto r = capture_screen_blocking(desktop(), std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->png_base64, *r->displays[0].png_base64);
  // The primary is the 1280-wide display, which would not be scaled; a width of 1568 shows that
  // the top-level size also comes from the left display.
  EXPECT_EQ(r->width, 1568u);
}

TEST_F(Capture, WindowsOfUnknownPlaceOrIdentityStopTheCaptureButMinimisedOnesAndAnEmptyDesktopDoNot) {
  screen_->set_monitors({Monitor{PixelRect{0, 0, 800, 600}, true, 1}});
  auto own_unplaced = window(1, kOwnPid, PixelRect{0, 0, 10, 10});
  // A window with no frame cannot be masked, so one such own window stops the capture of all
  // displays, not just one.
  own_unplaced.facts.frame.reset();
  screen_->set_windows({own_unplaced, window(2, 2000, PixelRect{0, 0, 100, 100})});
  auto r = capture_screen_blocking(desktop(), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "Corvu OS could not verify where its own window is, so nothing was captured. Try again in a moment.");

  auto term_unplaced = window(3, 3000, PixelRect{0, 0, 10, 10});
  // With no position there is no telling which display shows the terminal, so the refusal cannot
  // be limited to a single display.
  term_unplaced.facts.frame.reset();
  screen_->set_windows({term_unplaced, window(2, 2000, PixelRect{0, 0, 100, 100})});
  r = capture_screen_blocking(desktop(), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "Not captured \u2014 Xterm is off limits and has a window whose position could not be verified, so no "
            "display was photographed.");

  // A minimised terminal is nowhere on screen: it neither refuses a display nor stops the capture.
  auto term_minimised = window(3, 3000, PixelRect{0, 0, 100, 100});
  term_minimised.facts.viewable = false;
  term_minimised.facts.minimized = true;
  screen_->set_windows({term_minimised, window(2, 2000, PixelRect{0, 0, 100, 100})});
  r = capture_screen_blocking(desktop(), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(r->displays[0].refused);

  // A desktop without application windows is a valid map; it is unreadable only while the
  // program's own windows exist and are missing from it.
  screen_->set_windows({});
  r = capture_screen_blocking(desktop(), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->displays[0].png_base64);
  // The source reports window 77 while the map is empty. That contradiction means the map cannot
  // be relied on to place the mask, so the capture must fail.
  set_own_window_source([] { return std::vector<std::uint64_t>{77}; });
  r = capture_screen_blocking(desktop(), std::nullopt);
  // Cleared before the ASSERT, which leaves the test on failure; TearDown would not remove the
  // source.
  set_own_window_source(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "The screen's window map could not be read just now, so nothing was captured. Try again in a moment.");
}

// Identity falls back in steps: the executable first, then the window class, and a window with
// neither is refused. An unreadable executable alone is no ground for refusal, as the last case
// shows.
TEST_F(Capture, WindowsWhoseProgramCannotBeReadAreJudgedByTheirClassAndOtherwiseRefused) {
  screen_->set_monitors({Monitor{PixelRect{0, 0, 800, 600}, true, 1}});
  // Process 4000's executable cannot be read (another user's process).
  screen_->set_process(4000, std::nullopt);
  auto foreign_terminal = window(4, 4000, PixelRect{100, 100, 200, 200});
  // With no executable to take a name from, the refusal message uses the title.
  foreign_terminal.facts.title = "root@host";
  foreign_terminal.facts.wm_instance = "xterm";
  foreign_terminal.facts.wm_class = "XTerm";
  screen_->set_windows({foreign_terminal, window(2, 2000, PixelRect{0, 0, 100, 100})});
  auto r = capture_screen_blocking(desktop(), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "Not captured \u2014 root@host is visible on this display and is off limits (terminals, Windows Settings, "
            "the credential prompts and password managers are never photographed).");

  auto nameless = window(5, 0, PixelRect{100, 100, 200, 200});  // no owner, no class
  nameless.facts.title = "";
  screen_->set_windows({nameless, window(2, 2000, PixelRect{0, 0, 100, 100})});
  r = capture_screen_blocking(desktop(), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "Not captured \u2014 an unidentified app is visible on this display and could not be identified, so the "
            "display was not photographed.");

  // Same unreadable process as the terminal above, but its class names a permitted program, so the
  // capture goes ahead.
  auto harmless = window(6, 4000, PixelRect{100, 100, 200, 200});
  harmless.facts.wm_class = "Gedit";
  screen_->set_windows({harmless, window(2, 2000, PixelRect{0, 0, 100, 100})});
  EXPECT_TRUE(capture_screen_blocking(desktop(), std::nullopt).ok());
}

TEST_F(Capture, AFailedCopyIsTheDisplaysRefusalAndTheReplyWhenAlone) {
  screen_->set_monitors({Monitor{PixelRect{0, 0, 800, 600}, true, 1}});
  screen_->set_windows({window(2, 2000, PixelRect{0, 0, 100, 100})});
  // The failure text is passed on word for word, first as the display's refusal and then, as no
  // other display was captured, as the error of the whole call.
  screen_->fail_capture("Windows refused to copy the screen (a protected window may be on it).");
  auto r = capture_screen_blocking(desktop(), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Windows refused to copy the screen (a protected window may be on it).");
  screen_->set_monitors({});
  r = capture_screen_blocking(desktop(), std::nullopt);
  EXPECT_EQ(r.error().message, "No displays could be enumerated.");
}

TEST(CaptureDisplay, RoundsTheRectangleAndRefusesAnEmptyOne) {
  const Desktop desktop{std::make_shared<FixtureScreen>(), std::make_shared<FixtureAccessibility>()};
  // A width of 0.4 rounds to 0, and an empty rectangle is refused even though its height is 100.
  auto tiny = capture_display(desktop, Bounds{0, 0, 0.4, 100});
  ASSERT_FALSE(tiny.ok());
  EXPECT_EQ(tiny.error().message, "That display has no size to capture.");
  // 1919.5 rounds up to 1920, and a negative origin is accepted, as for a display left of the
  // primary. The result stays above 1568 wide, so this call returns raw pixels without the
  // downscale.
  auto wide = capture_display(desktop, Bounds{-1920, 0, 1919.5, 2});
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide->width, 1920u);
  EXPECT_EQ(wide->rgba.size(), 1920u * 2 * 4);
}

TEST_F(Capture, WindowsTheShellReportsAreMaskedWhateverProcessShowsThem) {
  screen_->set_monitors({Monitor{PixelRect{0, 0, 400, 300}, true, 1}});
  // A shell window whose process the window system does not tell (no _NET_WM_PID, no class).
  auto shell_window = window(77, 0, PixelRect{0, 0, 200, 100}, kOwnColour);
  shell_window.facts.title = "";
  screen_->set_windows({shell_window, window(2, 2000, PixelRect{200, 100, 200, 200})});
  auto refused = capture_screen_blocking(desktop(), std::nullopt);
  ASSERT_FALSE(refused.ok());  // without the report it is a window nobody can name

  // The same window list is now accepted: reporting id 77 turns a window that caused a refusal
  // into one that is masked.
  set_own_window_source([] { return std::vector<std::uint64_t>{77}; });
  auto r = capture_screen_blocking(desktop(), std::nullopt);
  set_own_window_source(nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message;
  auto d = decode(r->png_base64);
  std::size_t grey = 0, red = 0;
  for (std::size_t i = 0; i + 3 < d.rgba.size(); i += 4) {
    if (d.rgba[i] == 0x1A && d.rgba[i + 1] == 0x1A && d.rgba[i + 2] == 0x1A) ++grey;
    if (d.rgba[i] == 0xFF && d.rgba[i + 1] == 0 && d.rgba[i + 2] == 0) ++red;
  }
  // The 400 x 300 display is not scaled, so the mask must cover the window's 20000 pixels and not
  // one more.
  EXPECT_EQ(grey, 200u * 100u);
  EXPECT_EQ(red, 0u);
}

}  // namespace
}  // namespace corvu::perception
