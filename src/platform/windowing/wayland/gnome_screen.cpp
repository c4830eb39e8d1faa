// The GNOME road of the screen facility.
// Implements: monitors, the window list (owners, titles, frame and buffer rectangles, workspaces,
// minimised windows), the focus and the lock from the program's helper extension in GNOME Shell;
// capture from the newest frame of Mutter's screen cast of the monitor; executables from
// /proc/<pid>/exe.
// Lacks: capture of a rectangle that spans two monitors (perception captures one at a time).

#include "platform/windowing/wayland/gnome_screen.h"

#include "platform/windowing/session/session_lock.h"
#include "platform/windowing/wayland/mutter_session.h"
#include "platform/windowing/wayland/shell_screen.h"

namespace corvu::windowing::wayland {
namespace {

class GnomeScreen final : public ShellScreen {
 public:
  GnomeScreen() : session_(MutterSession::shared()) {}

  bool screen_locked() override {
    auto state = shell_state();
    return (state && state->locked) || session_says_locked();
  }

  Result<Pixels> capture(const PixelRect& rect) override { return session_->capture(rect); }

 private:
  Result<ShellState> shell_state() override { return session_->shell_state(); }

  const std::shared_ptr<MutterSession> session_;
};

}  // namespace

std::shared_ptr<Screen> make_gnome_screen() { return std::make_shared<GnomeScreen>(); }

}  // namespace corvu::windowing::wayland
