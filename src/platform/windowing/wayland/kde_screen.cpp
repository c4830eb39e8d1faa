// The KDE Plasma road of the screen facility.
// Implements: monitors, the window list (owners, titles, frame and buffer rectangles, desktops,
// minimised windows) and the focus from the program's KWin script; capture through KWin's
// screenshot service; the lock from the session's screen saver; executables from /proc/<pid>/exe.

#include "platform/windowing/wayland/kde_screen.h"

#include "platform/windowing/identity.h"
#include "platform/windowing/session/session_lock.h"
#include "platform/windowing/wayland/kwin_session.h"

namespace corvu::windowing::wayland {
namespace {

class KdeScreen final : public Screen {
 public:
  KdeScreen() : session_(KWinSession::shared()) {}

  std::vector<Monitor> monitors() override {
    auto state = session_->state();
    return state ? std::move(state->monitors) : std::vector<Monitor>{};
  }

  std::vector<WindowFacts> windows() override {
    auto state = session_->state();
    return state ? std::move(state->windows) : std::vector<WindowFacts>{};
  }

  // The root (0 is no window of KWin's) when the focus is on no window.
  std::optional<std::uint64_t> active_window() override {
    auto state = session_->state();
    if (!state) return std::nullopt;
    return state->focus;
  }

  std::uint64_t root_window() override { return 0; }

  std::uint32_t window_pid(std::uint64_t window) override {
    auto state = session_->state();
    if (!state) return 0;
    for (const auto& w : state->windows)
      if (w.id == window) return w.pid;
    return 0;
  }

  bool screen_locked() override { return session_says_locked(); }

  Result<Pixels> capture(const PixelRect& rect) override { return session_->capture(rect); }

  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    return windowing::running_program_path(pid);
  }

 private:
  const std::shared_ptr<KWinSession> session_;
};

}  // namespace

std::shared_ptr<Screen> make_kde_screen() { return std::make_shared<KdeScreen>(); }

}  // namespace corvu::windowing::wayland
