// Perception on a real X server: Xvfb + openbox + the accessibility bus, with the GTK fixture
// application (tests/fixtures/perception-fixture-app.py) and xterm. Skipped when a tool is missing.
#include <algorithm>

#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that gtest's own names would collide with.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <set>

#include "perception/capture.h"
#include "perception/describe.h"
#include "perception/desktop_session.h"
#include "perception/png_check.h"
#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/atspi/atspi_accessibility.h"
#include "platform/windowing/x11/x11_screen.h"

namespace corvu::perception {
namespace {

using testing::DesktopSession;

// Shared by every test of the suite. Null after the suite's set-up means python3 was not found,
// which the per-test set-up turns into a skip.
DesktopSession* g_desktop = nullptr;

class X11Desktop : public ::testing::Test {
 protected:
  // Starting the display once for the suite saves a new X server and window manager per test. The
  // early return reports nothing here, because each test then skips itself with a reason.
  static void SetUpTestSuite() {
    if (::access("/usr/bin/python3", X_OK) != 0) return;
    g_desktop = new DesktopSession("1280x800x24");
  }
  static void TearDownTestSuite() {
    delete g_desktop;
    g_desktop = nullptr;
  }
  void SetUp() override {
    // Null is tested first, so the session is never asked when it was not made. A session that is
    // not ready because a tool is missing skips; one that is not ready for another reason falls
    // through to the assertion below and fails.
    if (!g_desktop || (!g_desktop->ready() && g_desktop->missing_tool()))
      GTEST_SKIP() << (g_desktop ? g_desktop->error() : "python3 is missing");
    ASSERT_TRUE(g_desktop->ready()) << g_desktop->error();
    desktop_ = {windowing::make_x11_screen(), system_accessibility()};
  }
  // One AT-SPI connection for the whole run: it is initialised once per process.
  static std::shared_ptr<accessibility::Accessibility> system_accessibility() {
    static auto a = accessibility::make_atspi_accessibility();
    return a;
  }
  // The own process id outlives a test, so it is cleared here. Otherwise a later capture would
  // still mask windows by the id that an earlier test had set.
  void TearDown() override { set_own_process_id_for_tests(std::nullopt); }
  Desktop desktop_;
  // Waits until the window manager lists a window of the process.
  bool wait_for_window(pid_t pid) const {
    // 100 rounds with 50 ms pauses give a window about 5 s to appear. A window without bounds does
    // not count yet, since the tests go on to use its place on the screen.
    for (int i = 0; i < 100; ++i) {
      for (const auto& w : list_windows(desktop_))
        if (w.pid == pid && w.bounds) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(X11Desktop, OwnWindowLeavesNoPixelInAThousandCaptures) {
  auto* app = g_desktop->launch({"/usr/bin/python3", DesktopSession::fixture_app(), "solid", "#ff0000", "--title",
                                 "Own window", "--geometry", "500x300+200+150"});
  ASSERT_TRUE(app);
  ASSERT_TRUE(wait_for_window(app->pid()));
  struct Counts {
    std::size_t red = 0, grey = 0;
  };
  std::vector<std::uint8_t> bytes;
  testing::DecodedPng png;
  // Adds to the counts it is given and does not reset them, so the caller decides whether they
  // cover one capture or many. The assertion leaves only this lambda, not the test. The buffers
  // are declared outside so that they are reused over the thousand captures.
  auto count = [&](const CaptureResult& r, Counts& c) {
    testing::base64_decode(r.png_base64, bytes);
    ASSERT_TRUE(testing::decode_png(bytes, png));
    const std::uint8_t* px = png.rgba.data();
    for (std::size_t p = 0; p < png.rgba.size(); p += 4) {
      // Red has a small tolerance, so a slightly altered red pixel is still caught. The mask's
      // grey must match exactly, 0x1A in all three channels. Each comparison adds 0 or 1.
      c.red += px[p] > 0xF0 && px[p + 1] < 0x10 && px[p + 2] < 0x10;
      c.grey += px[p] == 0x1A && px[p + 1] == 0x1A && px[p + 2] == 0x1A;
    }
  };
  // Not counted as the program's own, the window shows its colour on every pixel of it: the
  // captures below see no red because of the mask, not because nothing was painted.
  Counts before;
  // The window can be listed before it is painted, so captures repeat until all 500 x 300 = 150000
  // pixels are red, for at most 50 tries. The counts are reset each time, or two half-painted
  // frames could add up to a full one.
  for (int i = 0; i < 50 && before.red < 500u * 300; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    before = {};
    auto r = capture_screen_blocking(desktop_, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    count(*r, before);
  }
  // Equality also proves that nothing else on the display is red and nothing covers the window, so
  // any red counted later can only come from it.
  EXPECT_EQ(before.red, 500u * 300);

  // The red window stands in for the program's own.
  set_own_process_id_for_tests(app->pid());
  // Not reset between captures: a single red pixel in any of the thousand makes the sum nonzero.
  Counts masked;
  for (int i = 0; i < 1000; ++i) {
    auto r = capture_screen_blocking(desktop_, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    count(*r, masked);
  }
  EXPECT_EQ(masked.red, 0u);
  // 150000 masked pixels in each of 1000 captures make 150000000, which fits a 32-bit unsigned
  // value. More is allowed, as other pixels may happen to have the same grey.
  EXPECT_GE(masked.grey, 1000u * 500 * 300);
  app->stop();
}

TEST_F(X11Desktop, AnXtermMakesTheDisplayRefused) {
  if (::access("/usr/bin/xterm", X_OK) != 0) GTEST_SKIP() << "xterm is not installed";
  auto* term = g_desktop->launch({"/usr/bin/xterm", "-geometry", "40x10+50+50"}, false);
  ASSERT_TRUE(term);
  ASSERT_TRUE(wait_for_window(term->pid()));
  auto r = capture_screen_blocking(desktop_, std::nullopt);
  // One visible xterm refuses the capture of the whole display, not just its own area, and the
  // message names the application.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "Not captured \u2014 Xterm is visible on this display and is off limits (terminals, Windows Settings, the "
            "credential prompts and password managers are never photographed).");
  term->stop();
}

TEST_F(X11Desktop, DescribeFindAndPressTheFixtureControls) {
  auto* app = g_desktop->launch({"/usr/bin/python3", DesktopSession::fixture_app(), "controls", "--title",
                                 "Perception Fixture", "--geometry", "480x360+600+100"});
  ASSERT_TRUE(app);
  ASSERT_TRUE(wait_for_window(app->pid()));
  auto described = describe_screen_blocking(desktop_, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(described.ok()) << described.error().message;
  auto j = to_json(*described).dump();
  // The quotes are part of the searched text, so a name must be a complete JSON string and not a
  // piece of a longer one.
  for (const char* name : {"\"OK\"", "\"Remember me\"", "\"More options\"", "\"Cancel\"", "\"Alpha\""})
    EXPECT_NE(j.find(name), std::string::npos) << name << " in " << j.substr(0, 2000);
  EXPECT_EQ(j.find("hunter2"), std::string::npos);

  auto password = find_on_screen_blocking(desktop_, "password", std::nullopt, std::nullopt);
  ASSERT_TRUE(password.ok());
  ASSERT_FALSE(password->empty());
  EXPECT_TRUE((*password)[0].element.secure);
  // A secure element is still found and listed, but carries no value at all.
  EXPECT_FALSE((*password)[0].element.value);

  // Range controls carry their current value; only the slider can be set.
  auto volume = find_on_screen_blocking(desktop_, "volume", std::nullopt, std::nullopt);
  ASSERT_TRUE(volume.ok()) << volume.error().message;
  ASSERT_FALSE(volume->empty());
  EXPECT_EQ((*volume)[0].element.role, "Slider");
  // Only the first two characters are compared, so "35" and "35.0" both pass. A missing value
  // becomes an empty string and fails the check instead of throwing.
  EXPECT_EQ((*volume)[0].element.value.value_or("").substr(0, 2), "35");
  EXPECT_NE(
      std::find(volume->at(0).element.actions.begin(), volume->at(0).element.actions.end(), ElementAction::set_value),
      volume->at(0).element.actions.end());
  auto download = find_on_screen_blocking(desktop_, "download", std::nullopt, std::nullopt);
  ASSERT_TRUE(download.ok()) << download.error().message;
  ASSERT_FALSE(download->empty());
  EXPECT_TRUE((*download)[0].element.value.has_value());
  EXPECT_EQ(std::find(download->at(0).element.actions.begin(), download->at(0).element.actions.end(),
                      ElementAction::set_value),
            download->at(0).element.actions.end());

  auto ok = find_on_screen_blocking(desktop_, "ok button", std::nullopt, std::nullopt);
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ((*ok)[0].element.actions, (std::vector<ElementAction>{ElementAction::invoke}));
  // The locator comes from the earlier search and is resolved afresh within this process. The
  // press count asked from the fixture below proves that the button was really pressed, and
  // exactly once.
  auto pressed = resolve_locator(desktop_, app->pid(), (*ok)[0].element.locator, ElementAction::press);
  ASSERT_TRUE(pressed.ok()) << pressed.error().message;
  EXPECT_EQ(pressed->name, "OK");
  app->send("press-count");
  EXPECT_EQ(testing::read_line(app->out(), std::chrono::seconds(5)), "1");

  // The refusal belongs to the resolving step: a valid locator of a secure field still yields an
  // error.
  auto secret = resolve_locator(desktop_, app->pid(), (*password)[0].element.locator, ElementAction::press);
  ASSERT_FALSE(secret.ok());
  EXPECT_EQ(secret.error().message, "That is a password field \u2014 it is never pressed or typed into.");
  app->stop();
}

// The server's pixel words become R, G, B, 255 bytes, checked against Xlib's own per-pixel
// reading of the same rectangle: channel order, alpha, rows, and the pixels past the last group
// of four (37 wide), across a window's edge so that neighbouring columns differ.
TEST_F(X11Desktop, CapturedPixelsMatchXlibsReadingInEveryColumn) {
  auto* app = g_desktop->launch({"/usr/bin/python3", DesktopSession::fixture_app(), "controls", "--title", "Edge",
                                 "--geometry", "300x200+100+100"});
  ASSERT_TRUE(app);
  ASSERT_TRUE(wait_for_window(app->pid()));
  std::optional<Bounds> where;
  for (const auto& w : list_windows(desktop_))
    if (w.pid == app->pid() && w.bounds) where = *w.bounds;
  ASSERT_TRUE(where);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // painted
  // Starts 17 pixels left of the window and is 37 wide, so 17 columns lie outside and 20 inside.
  // With a left edge at 100 it covers columns 83 to 119. The clamp keeps it on the screen.
  const windowing::PixelRect rect{std::max(0, static_cast<int>(where->x) - 17), static_cast<int>(where->y) + 9, 37, 5};
  auto got = windowing::make_x11_screen()->capture(rect);
  ASSERT_TRUE(got.ok()) << got.error().message;

  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  // A second, independent connection reads the same rectangle, so the two results share no
  // conversion code. The window must not repaint between the two readings.
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), rect.x, rect.y, 37, 5, AllPlanes, ZPixmap);
  ASSERT_TRUE(image);
  std::vector<std::uint8_t> want;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 37; ++x) {
      // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: the pixel 0xFF8001 becomes
      // FF, 80, 01, FF.
      unsigned long p = XGetPixel(image, x, y);
      want.insert(want.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                               static_cast<std::uint8_t>(p), 0xFF});
    }
  XDestroyImage(image);
  XCloseDisplay(dpy);
  EXPECT_EQ(got->width, 37u);
  EXPECT_EQ(got->height, 5u);
  // Lent in the server's order, the bytes are B, G, R and a byte the consumers ignore.
  std::vector<std::uint8_t> as_rgba(got->rgba.begin(), got->rgba.end());
  if (got->bgrx)
    for (std::size_t i = 0; i < as_rgba.size(); i += 4) {
      // Bytes 01, 80, FF, x become FF, 80, 01, FF. The fourth byte has to be overwritten, because
      // its content is not defined while the expected bytes hold 0xFF there.
      std::swap(as_rgba[i], as_rgba[i + 2]);
      as_rgba[i + 3] = 0xFF;
    }
  EXPECT_EQ(as_rgba, want);
  // With a single colour, swapped or shifted columns would compare equal and the test would prove
  // nothing.
  std::set<std::vector<std::uint8_t>> colours;
  for (std::size_t i = 0; i < want.size(); i += 4) colours.insert({want.begin() + i, want.begin() + i + 4});
  EXPECT_GE(colours.size(), 2u) << "the rectangle should straddle the window's edge";
  app->stop();
}

TEST_F(X11Desktop, ADisplayThatGoesAwayMidCaptureIsASentence) {
  // Copied into a string at once, because the pointer from getenv may no longer hold after the
  // environment changes.
  const char* previous = std::getenv("DISPLAY");
  std::string restore = previous ? previous : "";
  {
    // The inner scope ends this session before DISPLAY is put back, so the suite's shared display
    // is the current one again for later tests.
    DesktopSession doomed("640x480x24", /*accessibility=*/false, /*display_offset=*/1);
    ASSERT_TRUE(doomed.ready()) << doomed.error();
    auto screen = windowing::make_x11_screen();
    auto monitors = screen->monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].rect, (windowing::PixelRect{0, 0, 640, 480}));
    // Succeeds while the display lives, so the failure after the kill can only come from its loss.
    ASSERT_TRUE(screen->capture(monitors[0].rect).ok());
    doomed.kill_display();
    auto after = screen->capture(monitors[0].rect);
    EXPECT_FALSE(after.ok());
    // Two outcomes are accepted: no monitors are listed, or they still are but cannot be captured.
    // Neither may end the test process.
    EXPECT_TRUE(screen->monitors().empty() || !screen->capture(monitors[0].rect).ok());
    EXPECT_TRUE(screen->windows().empty());
  }
  ::setenv("DISPLAY", restore.c_str(), 1);
}

}  // namespace
}  // namespace corvu::perception
