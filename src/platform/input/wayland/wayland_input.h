#pragma once
// The Wayland backends of the input facility: one per road into a session (see
// platform/screen/wayland/wayland_session.h), and the device of a session without a road.

#include <chrono>
#include <string>

#include "platform/input/input.h"

namespace corvu::input::wayland {

// How long a road's read of the layout's box (the extent a pointer move is sent over) is kept
// before it is read again, so a click costs no round trip to the compositor.
inline constexpr std::chrono::milliseconds kLayoutFresh{500};

// sway's: long-lived virtual pointer and keyboard on $WAYLAND_DISPLAY, activation through
// $SWAYSOCK. The devices are made at once, so the seat has its keyboard from the start.
std::shared_ptr<InputDevice> make_sway_input();

// GNOME's: Mutter's remote-desktop session (shared with the screen road), activation through the
// program's helper extension.
std::shared_ptr<InputDevice> make_gnome_input();

// KDE Plasma's: KWin's fake-input device on $WAYLAND_DISPLAY (the program's desktop entry allows
// it), text the layout has no key for through the clipboard, activation through the program's
// KWin script.
std::shared_ptr<InputDevice> make_kde_input();

// Delivers nothing, has no screen, and answers every activation with `sentence`.
std::shared_ptr<InputDevice> make_unreachable_input(std::string sentence);

}  // namespace corvu::input::wayland
