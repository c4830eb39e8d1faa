// The KDE Plasma road of the screen facility.
// Implements: monitors, the window list (owners, titles, frame and buffer rectangles, desktops,
// minimised windows) and the focus from the program's KWin script; capture through KWin's
// screenshot service; the lock from the session's screen saver; executables from /proc/<pid>/exe.

#include "platform/windowing/wayland/kde_screen.h"

#include "platform/windowing/session/session_lock.h"
#include "platform/windowing/wayland/kwin_session.h"
#include "platform/windowing/wayland/shell_screen.h"

namespace corvu::windowing::wayland {
namespace {

class KdeScreen final : public ShellScreen {
 public:
  KdeScreen() : session_(KWinSession::shared()) {}

  bool screen_locked() override { return session_says_locked(); }

  Result<Pixels> capture(const PixelRect& rect) override { return session_->capture(rect); }

 private:
  Result<ShellState> shell_state() override { return session_->state(); }

  const std::shared_ptr<KWinSession> session_;
};

}  // namespace

std::shared_ptr<Screen> make_kde_screen() { return std::make_shared<KdeScreen>(); }

}  // namespace corvu::windowing::wayland
