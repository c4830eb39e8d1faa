#pragma once
// What the desktop actions read of the screen and the running applications: displays and monitor
// words, the window map, running applications, the readability test, the secure-input test, the
// foreground and the accessibility press. The commands are bound with the system view (screen
// perception and the platform record's facilities); tests hand a fixture view to what they call.
//
// Every method may block on the window system or the accessibility bus: call it from a blocking
// worker (or the thread that handles synchronous commands), never from the async runtime.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "perception/displays.h"

namespace corvu::actions {

// A connected display as perception numbers and labels it ("monitor 2 (right)").
using Display = perception::DisplayInfo;

// A top-level window, front to back; `known` false when its rectangle could not be read.
struct WindowRecord {
  bool known = true;
  perception::Bounds bounds;
  std::uint32_t pid = 0;
  std::uint64_t id = 0;
};

struct RunningApp {
  std::string name;
  std::optional<std::string> bundle_id;
  std::uint32_t pid = 0;
  bool operator==(const RunningApp&) const = default;
};

class DesktopView {
 public:
  virtual ~DesktopView() = default;

  // Sorted displays with positive size; empty when none.
  virtual std::vector<Display> list_displays() = 0;
  // A monitor word or number ("2", "left", "main") to one of the given displays' numbers, or the
  // sentence that names the words known.
  virtual Result<int> resolve_monitor(std::string_view word, const std::vector<Display>& displays) = 0;
  // The top-level windows, front to back.
  virtual std::vector<WindowRecord> window_records() = 0;
  // One entry per windowed process, sorted by name.
  virtual std::vector<RunningApp> list_running_apps() = 0;
  // The running application a person or companion named (identifier, name, prefix, substring).
  virtual std::optional<RunningApp> find_running_app(std::string_view query) = 0;
  // Success when the application is identified and not on the safety block-list.
  virtual Result<void> require_app_readable(const std::optional<std::string>& bundle_id, const std::string& name) = 0;
  // True when the focused element is a password field, or when no window has the foreground;
  // false when the accessibility interface cannot answer.
  virtual bool focused_field_is_password() = 0;
  // The process of the foreground window; 0 when there is none or it cannot be read.
  virtual std::uint32_t foreground_pid() = 0;
  // The process of the top-level window under the desktop point; 0 when there is none.
  virtual std::uint32_t pid_at_point(int x, int y) = 0;
  // Presses the element that `locator` names in the windows of `pid` and answers its accessible
  // name (none when it has none), or the locator's refusal sentence.
  virtual Result<std::optional<std::string>> press_element(std::uint32_t pid, const std::string& locator) = 0;
};

}  // namespace corvu::actions
