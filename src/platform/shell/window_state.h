#pragma once
// Window-state persistence: one record per window label in ".window-state.json" under the
// application's configuration folder, saved at exit and applied when a window is created.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvu::shell {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  int prev_x = 0;  // position before the window was maximised or made full screen
  int prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowGeometry&) const = default;
};

using WindowStates = std::map<std::string, WindowGeometry, std::less<>>;

// Entries that lack a key or carry a wrong kind are skipped; a text that is not a JSON object fails.
Result<WindowStates> parse_window_states(std::string_view text);
std::string serialize_window_states(const WindowStates& states);

// The file in the roaming configuration folder joined with the identifier.
Result<std::filesystem::path> window_state_path(std::string_view identifier);

// Whether a window starts shown: the configured value, or the saved one, except that the main
// window is always shown (a saved `visible: false` would otherwise hide it for good).
bool restored_visibility(std::string_view label, bool configured, const WindowGeometry* saved);

class WindowStateStore {
 public:
  // A missing file is an empty store. A file that does not parse is kept as it is: the store then
  // refuses to save, so the user's file is never overwritten unseen.
  static WindowStateStore load(std::filesystem::path path);

  std::optional<WindowGeometry> get(std::string_view label) const;
  void put(std::string label, const WindowGeometry& geometry);
  // Writes every known window's record atomically; keeps records of windows not open now.
  Result<void> save() const;
  bool blocked() const { return blocked_; }

 private:
  std::filesystem::path path_;
  WindowStates states_;
  bool blocked_ = false;
};

}  // namespace corvu::shell
