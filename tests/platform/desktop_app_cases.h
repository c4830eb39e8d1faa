#pragma once
// The cases every Wayland road with a window list of its own runs against the fixture apps and
// applications users run, on a 1280x720 screen: each road gives its command call, its window
// lookup by process id, and the list that keeps the applications it starts alive for the group;
// CORVU_WINDOW_LIST_ROAD_CASES puts them all in a road's suite.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "perception/capture.h"
#include "perception/png_check.h"
#include "platform/accessibility/fixture/fixture_accessibility.h"
#include "platform/form_app_cases.h"
#include "platform/wayland_group.h"
#include "platform/windowing/windowing.h"
#include "support/snapshot.h"

namespace corvu::testing {

using WindowOf = std::function<std::optional<windowing::WindowFacts>(std::uint32_t pid)>;
using Apps = std::vector<std::unique_ptr<Spawned>>;

// The solid fixture window's colour (launch_form_and_solid).
inline constexpr std::uint8_t kSolid[] = {0x33, 0x66, 0xcc};

// The window of `pid` among `windows` that has a frame.
inline std::optional<windowing::WindowFacts> framed_window_of(const std::vector<windowing::WindowFacts>& windows,
                                                              std::uint32_t pid) {
  for (const auto& w : windows)
    if (w.pid == pid && w.frame) return w;
  return std::nullopt;
}

inline std::optional<DecodedPng> png_of(const std::string& base64) { return decode_png(base64_decode(base64)); }

// Pixels of a window's rectangle, less `inset` on every side (where corners may be rounded), for
// which `right` does not hold.
inline int wrong_pixels(const DecodedPng& png, const windowing::PixelRect& r,
                        const std::function<bool(const std::uint8_t*)>& right, int inset = 8) {
  int wrong = 0;
  for (int y = r.y + inset; y < r.y + r.height - inset; ++y)
    for (int x = r.x + inset; x < r.x + r.width - inset; ++x)
      if (!right(&png.rgba[(std::size_t(y) * png.width + x) * 4])) ++wrong;
  return wrong;
}

// With `pid` taken for this program's own, a capture through the road's `road` screen shows
// `rect`, that program's window, all in the mask's grey (less `inset` at the edges, where corners
// may be rounded).
inline void the_programs_own_window_is_masked(std::shared_ptr<windowing::Screen> road, std::uint32_t pid,
                                              const windowing::PixelRect& rect, int inset = 8) {
  perception::set_own_process_id_for_tests(pid);
  auto result = perception::capture_screen_blocking(
      {std::move(road), std::make_shared<accessibility::FixtureAccessibility>()}, std::nullopt);
  perception::set_own_process_id_for_tests(std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  auto png = decode_png(base64_decode(result->png_base64));
  ASSERT_TRUE(png);
  EXPECT_EQ(wrong_pixels(
                *png, rect,
                [](const std::uint8_t* p) {
                  return p[0] == perception::kMaskGrey && p[1] == perception::kMaskGrey &&
                         p[2] == perception::kMaskGrey;
                },
                inset),
            0);
}

// The form and the solid window are listed with their owners, and the road places the solid
// window, "Solid"; `also` checks what more the road tells of it.
inline void applications_are_listed_with_their_owners_and_places(
    const RoadCall& call, const WindowOf& window_of, pid_t form, pid_t solid,
    const std::function<void(const windowing::WindowFacts&)>& also) {
  auto apps = call("local_list_apps", Json::object());
  ASSERT_TRUE(apps.ok) << apps.error();
  int found = 0;
  for (const auto& a : apps.value)
    if (a["pid"] == form || a["pid"] == solid) ++found;
  EXPECT_EQ(found, 2) << apps.value.dump();
  auto window = window_of(static_cast<std::uint32_t>(solid));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "Solid");
  EXPECT_GT(window->frame->width, 100);
  also(*window);
}

// A capture is the whole screen, `r` (the solid window's, less `inset` on every side) all in the
// solid colour and the pixels just left of it not. CORVU_TEST_KEEP_CAPTURE names a file that
// keeps the capture, to look at.
inline void the_capture_shows_the_solid_window(const RoadCall& call, const windowing::PixelRect& r, int inset) {
  auto shot = call("local_capture_screen", Json::object());
  ASSERT_TRUE(shot.ok) << shot.error();
  EXPECT_EQ(shot.value["width"], 1280);
  EXPECT_EQ(shot.value["height"], 720);
  auto ours = png_of(shot.value["png_base64"].get<std::string>());
  ASSERT_TRUE(ours);
  if (const char* keep = std::getenv("CORVU_TEST_KEEP_CAPTURE")) {
    const auto bytes = base64_decode(shot.value["png_base64"].get<std::string>());
    std::ofstream(keep, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_EQ(wrong_pixels(
                *ours, r,
                [](const std::uint8_t* p) {
                  return p[0] == kSolid[0] && p[1] == kSolid[1] && p[2] == kSolid[2] && p[3] == 0xFF;
                },
                inset),
            0)
      << "window at " << r.x << "," << r.y << " " << r.width << "x" << r.height;
  // Just outside the window is not its colour.
  const std::uint8_t* left = &ours->rgba[(std::size_t(r.y + r.height / 2) * ours->width + r.x - 2) * 4];
  EXPECT_FALSE(left[0] == kSolid[0] && left[1] == kSolid[1] && left[2] == kSolid[2]);
}

// GNOME Calculator (GTK 4) and FeatherPad (Qt 5), Debian's own, as native Wayland clients: the
// calculator's keys are clicked at the centres of their snapshot bounds and its display says
// what they made; FeatherPad's editor lies inside its window on screen, and `text` typed into it
// is read back from it (by default the layout's keys only: on GNOME, Qt does not take a paste).
inline void gtk4_and_qt_applications_are_native_clients_read_and_driven(const RoadCall& call, const WindowOf& window_of,
                                                                        Apps& apps,
                                                                        const std::string& text = "qt on wayland") {
  for (const char* app : {"/usr/bin/gnome-calculator", "/usr/bin/featherpad"})
    if (::access(app, X_OK) != 0) GTEST_SKIP() << app << " is not installed";
  const auto shown = [&](Spawned& app) {
    std::optional<windowing::WindowFacts> w;
    for (int i = 0; i < 100 && !w; ++i) {
      w = window_of(static_cast<std::uint32_t>(app.pid()));
      if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // placed and drawn
    return window_of(static_cast<std::uint32_t>(app.pid()));
  };
  const auto describe = [&](const std::string& app) { return call("local_describe_screen", {{"app", app}}).value; };

  apps.push_back(std::make_unique<Spawned>(start_with({"/usr/bin/gnome-calculator"}, {})));
  auto calculator = shown(*apps.back());
  ASSERT_TRUE(calculator);
  EXPECT_TRUE(calculator->wayland_client);
  ASSERT_TRUE(call("local_grant_app", {{"app", "Calculator"}}).ok);
  Json screen;
  for (int i = 0; i < 20 && !labelled_key(screen, "7"); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screen = describe("Calculator");
  }
  for (const char* label : {"7", "+", "2"}) {
    auto k = labelled_key(screen, label);
    ASSERT_TRUE(k) << label << " " << screen.dump().substr(0, 2000);
    const double x = (*k)["position"][0].get<double>() + (*k)["size"][0].get<double>() / 2;
    const double y = (*k)["position"][1].get<double>() + (*k)["size"][1].get<double>() / 2;
    // Inside the calculator's window on screen, not at the screen's corner.
    EXPECT_GT(x, calculator->frame->x);
    EXPECT_GT(y, calculator->frame->y);
    auto clicked = call("local_click_at", {{"nx", x / 1280}, {"ny", y / 720}});
    ASSERT_TRUE(clicked.ok) << label << ": " << clicked.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  bool says = false;
  for (int i = 0; i < 15 && !says; ++i) {
    says = element(describe("Calculator"), [](const Json& e) { return e["value"] == "7+2"; }).has_value();
    if (!says) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(says) << "the clicks did not reach the keys: " << describe("Calculator").dump().substr(0, 2000);

  apps.push_back(std::make_unique<Spawned>(
      start_with({"/usr/bin/featherpad", "--standalone"},
                 {{"QT_QPA_PLATFORM", "wayland"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}})));
  auto pad = shown(*apps.back());
  ASSERT_TRUE(pad);
  EXPECT_TRUE(pad->wayland_client);
  ASSERT_TRUE(call("local_grant_app", {{"app", "FeatherPad"}}).ok);
  // Qt joins the accessibility bus a moment after its window shows.
  std::optional<Json> editor;
  for (int i = 0; i < 30 && !editor; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    editor =
        element(describe("FeatherPad"), [](const Json& e) { return e["role"] == "Document" || e["role"] == "Edit"; });
  }
  ASSERT_TRUE(editor) << describe("FeatherPad").dump().substr(0, 2000);
  const auto inside = (*editor)["position"];
  EXPECT_GE(inside[0].get<double>(), pad->frame->x) << editor->dump();
  EXPECT_GE(inside[1].get<double>(), pad->frame->y) << editor->dump();
  auto typed = call("local_type_text", {{"app", "FeatherPad"}, {"text", text}});
  ASSERT_TRUE(typed.ok) << typed.error();
  std::optional<Json> read;
  for (int i = 0; i < 15 && !read; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    read = element(describe("FeatherPad"), [&](const Json& e) { return e["value"] == text; });
  }
  EXPECT_TRUE(read) << "the typed text is not in the editor: " << describe("FeatherPad").dump().substr(0, 3000);
}

// A terminal (foot, or weston-terminal where foot shows no window), started into `apps`, is
// refused every capture and every driving command, and no key reaches it; `scratch` is a private
// folder. Last in a group: the terminal stays on screen.
inline void a_terminal_is_never_driven_nor_photographed(const RoadCall& call, const WindowOf& window_of, Apps& apps,
                                                        const std::filesystem::path& scratch,
                                                        const std::string& terminal = "foot") {
  const std::string program = "/usr/bin/" + terminal;
  if (::access(program.c_str(), X_OK) != 0) GTEST_SKIP() << terminal << " is not installed";
  const std::filesystem::path keys = scratch / "terminal-keys";
  std::ofstream(keys).close();
  // What the terminal runs: everything typed into it lands in the file.
  const std::filesystem::path shell = scratch / "terminal-shell";
  std::ofstream(shell) << "#!/bin/sh\nexec cat > '" << keys.string() << "'\n";
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
  auto started = terminal == "foot" ? start_with({program, shell.string()}, {})
                                    : start_with({program, "--shell=" + shell.string()}, {});
  ASSERT_TRUE(started.running());
  apps.push_back(std::make_unique<Spawned>(std::move(started)));
  std::optional<windowing::WindowFacts> window;
  for (int i = 0; i < 100 && !window; ++i) {
    window = window_of(apps.back()->pid());
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(window);
  // Shown, and at rest: a terminal sizes itself after its first frame and the shell places it again.
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    auto now = window_of(apps.back()->pid());
    if (!now) continue;
    const bool still = now->frame == window->frame;
    window = now;
    if (still && i >= 1) break;
  }
  auto capture = call("local_capture_screen", Json::object());
  EXPECT_FALSE(capture.ok);
  EXPECT_NE(capture.error().find("is visible on this display and is off limits"), std::string::npos) << capture.error();
  const double cx = (window->frame->x + window->frame->width / 2.0) / 1280;
  const double cy = (window->frame->y + window->frame->height / 2.0) / 720;
  const Json refused[][2] = {
      {"local_describe_screen", {{"app", terminal}}},
      {"local_click_at", {{"nx", cx}, {"ny", cy}}},
      {"local_type_text", {{"app", terminal}, {"text", "echo hi\n"}}},
      {"local_press_keys", {{"app", terminal}, {"chord", "return"}}},
  };
  for (const auto& [cmd, args] : refused) {
    const std::string error = call(cmd.get<std::string>(), args).error();
    EXPECT_NE(error.find("off limits"), std::string::npos) << cmd << ": " << error;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::ifstream in(keys);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
}

}  // namespace corvu::testing

// Every case above in a road's suite `Suite` (a GroupTest over the road's group, which has a
// form, a solid window, its apps and its private folder `root`), the form's among them, the
// terminal's last: it stays on screen. The group gives window_of(pid); solid_checks(facts), what
// more its road tells of the solid window; captured(facts), the part of that window its capture
// shows in the solid colour, less kCaptureInset at the edges; road_screen(), its screen backend;
// kFeatherPadText, what it types into FeatherPad; kTerminal, the terminal it starts.
#define CORVU_WINDOW_LIST_ROAD_CASES(Suite)                                                                        \
  TEST_F(Suite, ApplicationsAreNativeWaylandClientsWithTheirOwnersAndPlaces) {                                     \
    applications_are_listed_with_their_owners_and_places(call, Road::window_of, road().form->pid(),                \
                                                         road().solid->pid(), Road::solid_checks);                 \
  }                                                                                                                \
  TEST_F(Suite, CaptureIsTheCompositorsOwnPixels) {                                                                \
    auto solid = Road::window_of(road().solid->pid());                                                             \
    ASSERT_TRUE(solid);                                                                                            \
    the_capture_shows_the_solid_window(call, Road::captured(*solid), Road::kCaptureInset);                         \
  }                                                                                                                \
  TEST_F(Suite, TheProgramsOwnWindowIsMasked) {                                                                    \
    auto solid = Road::window_of(road().solid->pid());                                                             \
    ASSERT_TRUE(solid);                                                                                            \
    the_programs_own_window_is_masked(Road::road_screen(), road().solid->pid(), *solid->frame);                    \
  }                                                                                                                \
  CORVU_FORM_CASES(Suite)                                                                                          \
  /* The user's clipboard survives a paste of text the layout has no keys for. */                                  \
  TEST_F(Suite, TheUsersClipboardIsGivenBackAfterAPaste) {                                                         \
    granted();                                                                                                     \
    focus_user();                                                                                                  \
    the_users_clipboard_is_given_back_after_a_paste(call, report_when);                                            \
  }                                                                                                                \
  TEST_F(Suite, Gtk4AndQtApplicationsAreNativeClientsReadAndDriven) {                                              \
    gtk4_and_qt_applications_are_native_clients_read_and_driven(call, Road::window_of, road().apps,                \
                                                                Road::kFeatherPadText);                            \
  }                                                                                                                \
  TEST_F(Suite, ATerminalIsNeverDrivenNorPhotographed) {                                                           \
    a_terminal_is_never_driven_nor_photographed(call, Road::window_of, road().apps, road().root, Road::kTerminal); \
  }
