// The choice of a road into a Wayland session, from what the session offers.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/screen/wayland/wayland_session.h"
#include "platform/system_backends.h"

namespace corvu::screen::wayland {
namespace {

const std::vector<std::string> kWlrDevices = {"wl_compositor",
                                              "wl_seat",
                                              "zwlr_screencopy_manager_v1",
                                              "zwlr_virtual_pointer_manager_v1",
                                              "zwp_virtual_keyboard_manager_v1",
                                              "zwlr_layer_shell_v1"};

struct RoadCase {
  const char* what;
  SessionOffer offer;
  RoadKind kind;
  std::string desktop;
  std::vector<std::string> said;  // parts of the sentence, in order
};

TEST(WaylandRoad, IsPickedByWhatTheSessionOffers) {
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
      {"sway without screen copy",
       {true, "wayland-1", {"wl_seat", "zwlr_layer_shell_v1"}, true, "sway"},
       RoadKind::none,
       "sway",
       {"this sway desktop", "screen-copy"}},
      {"GNOME, known by its shell global",
       {true, "wayland-0", {"wl_seat", "gtk_shell1"}, false, ""},
       RoadKind::none,
       "GNOME",
       {"GNOME Wayland desktop", "\"GNOME on Xorg\""}},
      {"KDE Plasma",
       {true, "wayland-0", {"wl_seat", "org_kde_plasma_shell", "org_kde_kwin_fake_input"}, false, "KDE"},
       RoadKind::none,
       "KDE Plasma",
       {"KDE Plasma Wayland desktop", "\"Plasma (X11)\""}},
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
    SCOPED_TRACE(c.what);
    const Road road = choose_road(c.offer);
    EXPECT_EQ(road.kind, c.kind);
    EXPECT_EQ(road.desktop, c.desktop);
    if (c.kind != RoadKind::none) {
      EXPECT_TRUE(road.sentence.empty());
      continue;
    }
    // One sentence: it starts with the program, ends once, and says what to do.
    ASSERT_FALSE(road.sentence.empty());
    EXPECT_TRUE(road.sentence.starts_with("Corvu OS ")) << road.sentence;
    EXPECT_EQ(road.sentence.find(". "), std::string::npos) << road.sentence;
    EXPECT_EQ(road.sentence.back(), '.');
    std::size_t at = 0;
    for (const auto& part : c.said) {
      at = road.sentence.find(part, at);
      EXPECT_NE(at, std::string::npos) << "\"" << part << "\" in: " << road.sentence;
      if (at == std::string::npos) break;
    }
    EXPECT_EQ(road.sentence.find("password"), std::string::npos);
  }
}

TEST(WaylandRoad, SessionKindComesFromTheEnvironmentNotFromDisplay) {
  struct Case {
    std::map<std::string, std::string> env;
    bool wayland;
  };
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
    const bool got = platform::is_wayland_session([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got, c.wayland) << ::testing::PrintToString(c.env);
  }
}

}  // namespace
}  // namespace corvu::screen::wayland
