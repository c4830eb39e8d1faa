#pragma once
// What the screens of the roads whose shell reports itself whole (GNOME's helper extension, KDE
// Plasma's KWin script) read the same way: monitors, the window list and the focus from the
// shell's report; executables from /proc/<pid>/exe.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/windowing/identity.h"
#include "platform/windowing/wayland/mutter_session.h"
#include "platform/windowing/windowing.h"

namespace corvu::windowing::wayland {

class ShellScreen : public Screen {
 public:
  std::vector<Monitor> monitors() override {
    auto state = shell_state();
    return state ? std::move(state->monitors) : std::vector<Monitor>{};
  }

  std::vector<WindowFacts> windows() override {
    auto state = shell_state();
    return state ? std::move(state->windows) : std::vector<WindowFacts>{};
  }

  // The root (0 is no window of the shell's) when the focus is on no window.
  std::optional<std::uint64_t> active_window() override {
    auto state = shell_state();
    if (!state) return std::nullopt;
    return state->focus;
  }

  std::uint64_t root_window() override { return 0; }

  std::uint32_t window_pid(std::uint64_t window) override {
    auto state = shell_state();
    if (!state) return 0;
    for (const auto& w : state->windows)
      if (w.id == window) return w.pid;
    return 0;
  }

  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    return windowing::running_program_path(pid);
  }

 protected:
  // The shell's report, as it stands now.
  virtual Result<ShellState> shell_state() = 0;
};

}  // namespace corvu::windowing::wayland
