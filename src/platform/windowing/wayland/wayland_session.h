#pragma once
// Which road into a Wayland session the program takes, chosen once per run from what the session
// offers (the compositor's globals, sway's IPC socket, Mutter's bus names and our extension, KWin's
// scripting and what it allows the program), never from the desktop's name alone. A
// session with no road gets one sentence for the person at the screen that names the desktop and
// what to do; every screen and driving command answers it.

#include <memory>
#include <string>
#include <vector>

#include "platform/windowing/windowing.h"

namespace corvu::windowing::wayland {

// What the session offers, as probed at start-up.
struct SessionOffer {
  bool connected = false;            // the compositor's socket answered a round trip
  std::string socket;                // $WAYLAND_DISPLAY ("wayland-0" when unset)
  std::vector<std::string> globals;  // the interface names the registry announced
  bool sway_ipc = false;             // $SWAYSOCK answered a version request
  std::string current_desktop;       // the first entry of $XDG_CURRENT_DESKTOP, possibly empty
  bool mutter_remote = false;        // Mutter's screen cast and remote desktop are on the session bus
  bool gnome_helper = false;         // the program's GNOME Shell extension answered
  bool kwin_scripting = false;       // KWin's scripting is on the session bus
  bool kwin_screenshots = false;     // KWin's screenshot service takes the program's requests
};

enum class RoadKind { none, sway, gnome, kde };

struct Road {
  RoadKind kind = RoadKind::none;
  std::string desktop;   // the desktop as people call it: "sway", "GNOME", "KDE Plasma", "Weston", ...
  std::string sentence;  // kind none: why nothing is seen or driven, and what to do
};

Road choose_road(const SessionOffer& offer);

// Connects to the session's compositor (and sway's IPC socket when one is named), reads what they
// offer and disconnects. Blocks for at most a couple of seconds.
SessionOffer probe_session();

// A screen with no monitors and no windows whose every answer is `sentence` (unavailable(),
// capture()): the screen of a Wayland session the program has no road into.
std::shared_ptr<Screen> make_unreachable_screen(std::string sentence);

}  // namespace corvu::windowing::wayland
