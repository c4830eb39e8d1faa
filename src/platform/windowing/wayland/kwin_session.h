#pragma once
// The KDE Plasma road's door into KWin on the session bus: the program's own KWin script (the
// window list with owners and places, the monitors, activation), which reports to an object of
// the program's on its bus connection, and KWin's screenshot service for the pixels. Shared by
// the screen and the input backends of the road.

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/windowing/wayland/mutter_session.h"
#include "platform/windowing/windowing.h"

namespace corvu::windowing::wayland {

// The object the script reports to, on the program's own bus connection.
inline constexpr const char* kKWinHelperPath = "/os/corvu/KWinHelper";
inline constexpr const char* kKWinHelperInterface = "os.corvu.KWinHelper";
// The name the script is loaded under in KWin, followed by the process id: each process that
// reads the windows has its own.
inline constexpr const char* kKWinScriptName = "corvu-os-windows";

// What KWin lets the program do, as probed at start-up.
enum class KWinAccess {
  absent,   // no KWin scripting on this session's bus
  refused,  // KWin answers, and refuses the program its screenshots
  allowed,
};

class KWinSession {
 public:
  // The process-wide session, connected to the session bus on first use.
  static std::shared_ptr<KWinSession> shared();
  virtual ~KWinSession() = default;

  // Whether KWin's scripting answers on this session's bus, and whether its screenshot service
  // takes the program's requests (a one-pixel capture; nothing is loaded into KWin).
  static KWinAccess probe();

  // The latest state the script reported (it reports after every change); the first call loads
  // the script and waits for its first report.
  virtual Result<ShellState> state() = 0;
  // Asks KWin to show and focus the window; false when it knows no such window.
  virtual Result<bool> activate(std::uint64_t window) = 0;
  virtual Result<Pixels> capture(const PixelRect& rect) = 0;
};

}  // namespace corvu::windowing::wayland
