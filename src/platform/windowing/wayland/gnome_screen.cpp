// The GNOME road of the screen facility.
// Implements: monitors, the window list (owners, titles, frame and buffer rectangles, workspaces,
// minimised windows), the focus and the lock from the program's helper extension in GNOME Shell;
// capture from the newest frame of Mutter's screen cast of the monitor; executables from
// /proc/<pid>/exe.
// Lacks: capture of a rectangle that spans two monitors (perception captures one at a time).

#include "platform/windowing/wayland/gnome_screen.h"

#include "platform/windowing/identity.h"
#include "platform/windowing/session/session_lock.h"
#include "platform/windowing/wayland/mutter_session.h"

namespace corvu::windowing::wayland {
namespace {

class GnomeScreen final : public Screen {
 public:
  GnomeScreen() : session_(MutterSession::shared()) {}

  std::vector<Monitor> monitors() override {
    auto state = session_->shell_state();
    return state ? std::move(state->monitors) : std::vector<Monitor>{};
  }

  std::vector<WindowFacts> windows() override {
    auto state = session_->shell_state();
    return state ? std::move(state->windows) : std::vector<WindowFacts>{};
  }

  // The root (0 is no window of the shell's) when the focus is on no window.
  std::optional<std::uint64_t> active_window() override {
    auto state = session_->shell_state();
    if (!state) return std::nullopt;
    return state->focus;
  }

  std::uint64_t root_window() override { return 0; }

  std::uint32_t window_pid(std::uint64_t window) override {
    auto state = session_->shell_state();
    if (!state) return 0;
    for (const auto& w : state->windows)
      if (w.id == window) return w.pid;
    return 0;
  }

  bool screen_locked() override {
    auto state = session_->shell_state();
    return (state && state->locked) || session_says_locked();
  }

  Result<Pixels> capture(const PixelRect& rect) override { return session_->capture(rect); }

  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    return windowing::running_program_path(pid);
  }

 private:
  const std::shared_ptr<MutterSession> session_;
};

}  // namespace

std::shared_ptr<Screen> make_gnome_screen() { return std::make_shared<GnomeScreen>(); }

}  // namespace corvu::windowing::wayland
