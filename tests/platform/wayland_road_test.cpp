// The choice of a road into a Wayland session, from what the session offers.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/windowing/wayland/mutter_session.h"
#include "platform/windowing/wayland/sway_tree.h"
#include "platform/windowing/wayland/wayland_session.h"
#include "platform/system_backends.h"

namespace corvu::windowing::wayland {
namespace {

// The four rows that share this list differ just in the sway IPC flag and the desktop name, so a
// change in their result comes from those two alone. Taking the screen-copy manager away is enough
// to lose the sway road even while the IPC answers, as the row without screen copy shows.
const std::vector<std::string> kWlrDevices = {"wl_compositor",
                                              "wl_seat",
                                              "zwlr_screencopy_manager_v1",
                                              "zwlr_virtual_pointer_manager_v1",
                                              "zwp_virtual_keyboard_manager_v1",
                                              "zwlr_layer_shell_v1"};

// Rows fill the offer by position: compositor reached, socket name, announced globals, sway IPC
// answering, desktop name, Mutter's services, helper extension, KWin scripting, KWin screenshots.
// A row that stops early leaves the rest at their defaults, and the expectations count on those
// meaning "not there". A field inserted in the middle of SessionOffer would shift the values after
// it.
struct RoadCase {
  const char* what;
  SessionOffer offer;
  RoadKind kind;
  // The name expected back, which need not be the one offered: "Unity" with sway's IPC becomes
  // "sway", "KDE" becomes "KDE Plasma", and an empty name becomes "GNOME", "wlroots" or "Wayland"
  // depending on the globals.
  std::string desktop;
  std::vector<std::string> said;  // parts of the sentence, in order
};

TEST(WaylandRoad, IsPickedByWhatTheSessionOffers) {
  // Neighbouring rows change one or two facts to show which one decides. The KDE rows need the
  // fake input global, scripting and screenshots together: with screenshots allowed but the global
  // absent the road is still none, and with scripting silent the sentence speaks of scripting
  // instead of permission. labwc announces a KWin protocol and still must not be taken for KDE.
  const RoadCase cases[] = {
      {"sway with the wlroots devices and its IPC",
       {true, "wayland-1", kWlrDevices, true, "sway"},
       RoadKind::sway,
       "sway",
       {}},
      {"sway's IPC answering, whatever the desktop calls itself",
       {true, "wayland-1", kWlrDevices, true, "Unity"},
       RoadKind::sway,
       "sway",
       {}},
      {"a wlroots compositor without sway's IPC",
       {true, "wayland-1", kWlrDevices, false, "Hyprland"},
       RoadKind::none,
       "Hyprland",
       {"cannot see or drive this Hyprland desktop", "no window list", "sway or an X11"}},
      {"an unnamed wlroots compositor",
       {true, "wayland-1", kWlrDevices, false, ""},
       RoadKind::none,
       "wlroots",
       {"this wlroots desktop"}},
      {"a wlroots compositor that offers KDE's decoration protocol",
       {true, "wayland-1", {"zwlr_layer_shell_v1", "org_kde_kwin_server_decoration_manager"}, false, "labwc"},
       RoadKind::none,
       "labwc",
       {"this labwc desktop", "no window list"}},
      {"sway without screen copy",
       {true, "wayland-1", {"wl_seat", "zwlr_layer_shell_v1"}, true, "sway"},
       RoadKind::none,
       "sway",
       {"this sway desktop", "screen-copy"}},
      {"GNOME with Mutter's services and the helper extension",
       {true, "wayland-0", {"wl_seat", "gtk_shell1"}, false, "", true, true},
       RoadKind::gnome,
       "GNOME",
       {}},
      {"GNOME with the helper extension off",
       {true, "wayland-0", {"wl_seat", "gtk_shell1"}, false, "GNOME", true, false},
       RoadKind::none,
       "GNOME",
       {"this GNOME desktop while its helper extension is off", "turn on \"Corvu OS helper\"", "Extensions app"}},
      {"GNOME, known by its shell global, without Mutter's services",
       {true, "wayland-0", {"wl_seat", "gtk_shell1"}, false, ""},
       RoadKind::none,
       "GNOME",
       {"this GNOME desktop", "from inside the GNOME session"}},
      {"KDE Plasma with KWin's scripting, its screenshots and its input device allowed",
       {true, "wayland-0", {"wl_seat", "org_kde_plasma_shell", "org_kde_kwin_fake_input"}, false, "KDE", false, false,
        true, true},
       RoadKind::kde,
       "KDE Plasma",
       {}},
      {"KDE Plasma refusing the program (no input device announced, screenshots refused)",
       {true, "wayland-0", {"wl_seat", "org_kde_plasma_shell"}, false, "KDE", false, false, true, false},
       RoadKind::none,
       "KDE Plasma",
       {"not allowed to see or drive this KDE Plasma desktop", "allow the program on KDE", "sign out and in"}},
      {"KDE Plasma allowing screenshots but not the input device",
       {true, "wayland-0", {"wl_seat", "org_kde_plasma_shell"}, false, "KDE", false, false, true, true},
       RoadKind::none,
       "KDE Plasma",
       {"not allowed", "allow the program on KDE"}},
      {"KDE Plasma whose KWin scripting does not answer",
       {true, "wayland-0", {"wl_seat", "org_kde_plasma_shell", "org_kde_kwin_fake_input"}, false, "KDE"},
       RoadKind::none,
       "KDE Plasma",
       {"this KDE Plasma desktop", "scripting", "from inside the Plasma session"}},
      {"Weston",
       {true, "wayland-0", {"wl_seat", "weston_desktop_shell"}, false, "weston"},
       RoadKind::none,
       "Weston",
       {"a Weston desktop", "no program capture", "sway or an X11"}},
      {"an unknown compositor",
       {true, "wayland-0", {"wl_seat", "xdg_wm_base"}, false, ""},
       RoadKind::none,
       "Wayland",
       {"this Wayland desktop", "no screen capture, window list or input"}},
      {"no compositor answering",
       {false, "wayland-9", {}, false, "GNOME"},
       RoadKind::none,
       "GNOME",
       {"could not reach", "(wayland-9)", "start Corvu OS from inside"}},
  };
  for (const auto& c : cases) {
    // All rows run through the same assertions, so the row's description has to be attached to a
    // failure for it to be traceable.
    SCOPED_TRACE(c.what);
    const Road road = choose_road(c.offer);
    EXPECT_EQ(road.kind, c.kind);
    EXPECT_EQ(road.desktop, c.desktop);
    // A usable road carries no sentence. Leaving the row here also keeps the checks below, which
    // read the last character, away from an empty string.
    if (c.kind != RoadKind::none) {
      EXPECT_TRUE(road.sentence.empty());
      continue;
    }
    // One sentence: it starts with the program, ends once, and says what to do.
    ASSERT_FALSE(road.sentence.empty());
    EXPECT_TRUE(road.sentence.starts_with("Corvu OS ")) << road.sentence;
    // A full stop followed by a space would mean a second sentence; the closing full stop has
    // nothing after it and so does not match.
    EXPECT_EQ(road.sentence.find(". "), std::string::npos) << road.sentence;
    EXPECT_EQ(road.sentence.back(), '.');
    // The search for a part starts where the previous part was found, not after its end. Parts
    // must therefore appear in the listed order but may overlap.
    std::size_t at = 0;
    for (const auto& part : c.said) {
      at = road.sentence.find(part, at);
      EXPECT_NE(at, std::string::npos) << "\"" << part << "\" in: " << road.sentence;
      // Searching on from npos would make the remaining parts fail too, so the first missing part
      // is the one reported.
      if (at == std::string::npos) break;
    }
    EXPECT_EQ(road.sentence.find("password"), std::string::npos);
  }
}

TEST(WaylandRoad, SessionKindComesFromTheEnvironmentNotFromDisplay) {
  // The map keeps an unset variable (no entry) apart from one set to an empty string, and the rows
  // use both.
  struct Case {
    std::map<std::string, std::string> env;
    bool wayland;
  };
  // Any one of a non-empty WAYLAND_DISPLAY, a WAYLAND_SOCKET or a session type of "wayland" is
  // enough. DISPLAY decides nothing in either direction, and an empty WAYLAND_DISPLAY counts as
  // unset.
  const Case cases[] = {
      {{{"DISPLAY", ":0"}}, false},
      {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true},  // XWayland beside the compositor
      {{{"DISPLAY", ":1"}, {"XDG_SESSION_TYPE", "wayland"}}, true},
      {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, false},
      {{{"WAYLAND_SOCKET", "5"}}, true},
      {{{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "tty"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    // Stands in for getenv with the same contract, null when unset, so the test never touches the
    // real environment. The returned pointer stays valid because the map outlives the call.
    const bool got = platform::is_wayland_session([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got, c.wayland) << ::testing::PrintToString(c.env);
  }
}

// A tree as sway's IPC answers it: two outputs, a shown workspace on each, a hidden one, the
// scratchpad; a tiled pair, a floating window above them, a terminal through XWayland.
const char* kTree = R"({
  "id": 1, "type": "root", "focus": [3, 8], "nodes": [
    {"id": 2147483647, "type": "output", "name": "__i3", "nodes": [
      {"id": 2147483646, "type": "workspace", "name": "__i3_scratch", "floating_nodes": [
        {"id": 40, "type": "floating_con", "pid": 400, "name": "Notes", "app_id": "notes",
         "rect": {"x": 10, "y": 10, "width": 300, "height": 200}, "visible": false}]}]},
    {"id": 3, "type": "output", "name": "HEADLESS-1", "current_workspace": "1", "focus": [4, 6], "nodes": [
      {"id": 4, "type": "workspace", "name": "1", "focus": [12, 11, 13],
       "nodes": [
         {"id": 11, "type": "con", "pid": 110, "name": "Left", "app_id": "left",
          "rect": {"x": 0, "y": 0, "width": 640, "height": 720}, "visible": true},
         {"id": 12, "type": "con", "pid": 120, "name": "Right", "app_id": "right", "focused": true,
          "rect": {"x": 640, "y": 0, "width": 640, "height": 720},
          "window_rect": {"x": 2, "y": 24, "width": 636, "height": 694}, "visible": true}],
       "floating_nodes": [
         {"id": 13, "type": "floating_con", "pid": 130, "name": "Float", "app_id": "float",
          "rect": {"x": 100, "y": 100, "width": 200, "height": 100}, "visible": true}]},
      {"id": 6, "type": "workspace", "name": "2", "nodes": [
         {"id": 14, "type": "con", "pid": 140, "name": "Elsewhere", "app_id": "elsewhere",
          "rect": {"x": 0, "y": 0, "width": 1280, "height": 720}, "visible": false}]}]},
    {"id": 8, "type": "output", "name": "HEADLESS-2", "current_workspace": "3", "nodes": [
      {"id": 9, "type": "workspace", "name": "3", "nodes": [
         {"id": 15, "type": "con", "pid": 0, "name": "xterm", "window_properties":
            {"class": "XTerm", "instance": "xterm", "window_type": "normal"},
          "rect": {"x": 1280, "y": 0, "width": 800, "height": 600}, "visible": true},
         {"id": 16, "type": "con", "name": "", "nodes": []}]}]}]
})";

// Window 13 leads although its workspace's focus list names it last, because floating windows lie
// above tiled ones. 12 precedes 11 by that same list, and 15 follows from the second output. Node
// 16, a container with no pid and no name, must not come out as a window.
TEST(SwayTree, WindowsComeFrontMostFirstWithTheirPlaceAndOwner) {
  const auto read = read_sway_tree(Json::parse(kTree));
  EXPECT_EQ(read.root, 1u);
  EXPECT_EQ(read.focused, std::optional<std::uint64_t>(12));
  std::vector<std::uint64_t> order;
  for (const auto& w : read.windows) order.push_back(w.id);
  // Shown outputs in focus order, floating above tiled, tiled in focus order; then what is not shown.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{13, 12, 11, 15, 14, 40}));
  // Returns a copy of the window with that id, which has to be one the tree yields.
  auto of = [&](std::uint64_t id) {
    return *std::find_if(read.windows.begin(), read.windows.end(), [&](const WindowFacts& w) { return w.id == id; });
  };
  EXPECT_EQ(of(12).pid, 120u);
  EXPECT_EQ(of(12).application_id, "right");
  // The frame is the node's rect as it stands. The surface adds the offset in window_rect to it,
  // 640 + 2 = 642 and 0 + 24 = 24, and takes its size from window_rect.
  EXPECT_EQ(of(12).frame, (PixelRect{640, 0, 640, 720}));
  // Inside sway's border and title bar: where the client's own extents start.
  EXPECT_EQ(of(12).surface, (PixelRect{642, 24, 636, 694}));
  EXPECT_TRUE(of(12).viewable);
  // The scratchpad keeps a window out of sight, like a minimised one; another workspace is not shown.
  EXPECT_TRUE(of(40).minimized);
  EXPECT_FALSE(of(40).viewable);
  // The two reasons for being out of sight stay apart: 40 is minimised and not on another desktop,
  // while 14 sits on workspace 2 as its output shows workspace 1.
  EXPECT_FALSE(of(40).other_desktop);
  EXPECT_TRUE(of(14).other_desktop);
  EXPECT_FALSE(of(14).viewable);
  // A client through XWayland names its class.
  EXPECT_EQ(of(15).wm_class, "XTerm");
  EXPECT_EQ(of(15).wm_instance, "xterm");
  // A pid of 0 is passed on as it is and does not drop the window from the list.
  EXPECT_EQ(of(15).pid, 0u);
}

TEST(SwayTree, FocusOnAnEmptyWorkspaceIsTheDesktop) {
  auto tree = Json::parse(kTree);
  // The path leads through HEADLESS-1 and its workspace 1 to window 12. Its focus is cleared
  // before the workspace gets it, so that one node in the tree is focused.
  tree["nodes"][1]["nodes"][0]["nodes"][1]["focused"] = false;
  tree["nodes"][1]["nodes"][0]["focused"] = true;
  // The answer is the root's id, 1, not the workspace's own id, 4.
  EXPECT_EQ(read_sway_tree(tree).focused, std::optional<std::uint64_t>(1));
  // An object without nodes and a reply that is not an object both read as no windows rather than
  // throwing.
  EXPECT_TRUE(read_sway_tree(Json::object()).windows.empty());
  EXPECT_TRUE(read_sway_tree(Json::parse("[1, 2]")).windows.empty());
}

TEST(SwayTree, OutputsGiveMonitorsAndTheLayoutBox) {
  const auto monitors = read_sway_outputs(Json::parse(R"([
    {"id": 3, "name": "A", "active": true, "rect": {"x": 1280, "y": 0, "width": 1920, "height": 1080}},
    {"id": 5, "name": "B", "active": false, "rect": {"x": 0, "y": 0, "width": 0, "height": 0}},
    {"id": 8, "name": "C", "active": true, "rect": {"x": 0, "y": 200, "width": 1280, "height": 720}}])"));
  // B is inactive and is left out, so index 1 below is C.
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].rect, (PixelRect{1280, 0, 1920, 1080}));
  // Nothing at the origin: the first listed is the main one.
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_FALSE(monitors[1].primary);
  // The box spans both monitors: the right edge is 1280 + 1920 = 3200, and the bottom is the
  // larger of 1080 and 200 + 720 = 920.
  EXPECT_EQ(layout_box(monitors), (PixelRect{0, 0, 3200, 1080}));
  EXPECT_EQ(layout_box({}), PixelRect{});
}

TEST(GnomeShellState, WindowsOnScreenComeFirstWithTheirOwnersAndBothRectangles) {
  // The one window on screen is listed last and the primary flag is false, so the reader has to
  // reorder and choose for itself to pass.
  const Json state = Json::parse(R"({
    "monitors": [{"x": 0, "y": 0, "width": 1280, "height": 720, "primary": false},
                 {"x": 1280, "y": 0, "width": 0, "height": 720}],
    "windows": [
      {"id": 7, "pid": 40, "title": "Away", "frame": {"x": 1, "y": 2, "width": 3, "height": 4},
       "current_workspace": false},
      {"id": 8, "pid": 41, "title": "Hidden", "minimized": true, "current_workspace": true},
      {"id": 0, "pid": 42, "title": "No id"},
      {"id": 9, "pid": 43, "title": "Ledger", "wm_class": "ledger", "app_id": "org.example.Ledger",
       "frame": {"x": 639, "y": 141, "width": 480, "height": 397},
       "buffer": {"x": 613, "y": 118, "width": 532, "height": 449}, "current_workspace": true, "tool": false,
       "wayland": true}
    ],
    "focus": 9, "locked": false})");
  auto read = read_shell_state(state);
  ASSERT_TRUE(read);
  // A monitor without a size is none; the only one left is the primary.
  ASSERT_EQ(read->monitors.size(), 1u);
  EXPECT_TRUE(read->monitors[0].primary);
  // Four windows go in and three come out: an id of 0 names no window.
  ASSERT_EQ(read->windows.size(), 3u);
  EXPECT_EQ(read->windows[0].title, "Ledger");
  EXPECT_TRUE(read->windows[0].viewable);
  EXPECT_EQ(read->windows[0].frame, (PixelRect{639, 141, 480, 397}));
  // Window-relative accessibility extents start at the buffer, shadow included.
  EXPECT_EQ(read->windows[0].surface, (PixelRect{613, 118, 532, 449}));
  // The application id is taken from app_id, not from the differing wm_class.
  EXPECT_EQ(read->windows[0].application_id, "org.example.Ledger");
  EXPECT_TRUE(read->windows[0].wayland_client);
  // Away has no "wayland" key, and a missing key reads as false.
  EXPECT_FALSE(read->windows[1].wayland_client);
  EXPECT_EQ(read->windows[1].title, "Away");
  EXPECT_TRUE(read->windows[1].other_desktop);
  EXPECT_FALSE(read->windows[1].viewable);
  EXPECT_TRUE(read->windows[2].minimized);
  EXPECT_EQ(read->focus, 9u);
  // A state that is not an object gives no result at all, which differs from a state with empty
  // lists.
  EXPECT_FALSE(read_shell_state(Json::array()));
}

}  // namespace
}  // namespace corvu::windowing::wayland
