#pragma once
// The GNOME road's one door into the session: the program's helper extension in GNOME Shell (the
// window list with owners and places, the monitors, activation), and one remote-desktop session
// of Mutter with its linked screen cast, whose PipeWire streams give the pixels of each monitor
// and whose device calls move the pointer, press keys by keysym and hand text over through the
// session's clipboard. Shared by the screen and the input backends of the road: Mutter ties the
// streams' places to the pointer's absolute motion, so both use the same session.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/windowing/windowing.h"

namespace corvu::windowing::wayland {

// The object the helper extension exports on the shell's own bus name, org.gnome.Shell.
inline constexpr const char* kHelperPath = "/os/corvu/ShellHelper";
inline constexpr const char* kHelperInterface = "os.corvu.ShellHelper";
inline constexpr const char* kHelperUuid = "corvu-helper@corvu-os";

struct ShellState {
  std::vector<Monitor> monitors;
  std::vector<WindowFacts> windows;  // front-most first, then those on other workspaces or minimised
  std::uint64_t focus = 0;           // 0: no window has the focus
  bool locked = false;
};

// The extension's answer read into the screen facility's records; none when it is not one.
std::optional<ShellState> read_shell_state(const Json& state);

class MutterSession {
 public:
  // The process-wide session, connected to the session bus on first use.
  static std::shared_ptr<MutterSession> shared();
  virtual ~MutterSession() = default;

  // Whether Mutter's screen cast and remote desktop services are on this session's bus.
  static bool services_answer();
  // Whether the helper extension answers on this session's bus (no remote-desktop session made).
  static bool helper_answers();

  virtual Result<ShellState> shell_state() = 0;
  // Asks the shell to show and focus the window; false when it knows no such window.
  virtual Result<bool> activate(std::uint64_t window) = 0;
  virtual Result<Pixels> capture(const PixelRect& rect) = 0;

  // Input, in layout pixels; each call is delivered before it returns.
  virtual Result<void> pointer_to(int x, int y) = 0;
  virtual Result<void> left_button(bool press) = 0;
  virtual Result<void> scroll(bool vertical, int steps) = 0;
  virtual Result<void> keysym(std::uint32_t sym, bool press) = 0;
  // Puts the text on the clipboard, presses Ctrl+V and, once the application took it, gives the
  // clipboard back what it held before.
  virtual Result<void> paste(const std::string& text) = 0;
  // Whether the user's keyboard layout types the character without a dead key or a compose step.
  virtual bool layout_types(char32_t c) = 0;
};

}  // namespace corvu::windowing::wayland
