#pragma once
// The visible top-level windows front to back, their reduced records, and which applications
// occupy each display. Every call reads the desktop afresh.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "perception/displays.h"
#include "perception/running_apps.h"

namespace corvu::perception {

struct TopLevelWindow {
  std::optional<Bounds> bounds;
  // The client's own surface inside the window manager's frame, where window-relative
  // accessibility extents start; none when unknown.
  std::optional<Bounds> surface;
  // A native Wayland client: its accessibility extents are relative to its surface.
  bool wayland_client = false;
  std::string title;
  std::uint64_t hwnd = 0;  // the window system's handle
  std::int64_t pid = 0;    // never 0 in list_windows
  bool foreground = false;
  // Minimised: still the application's window, but nowhere on screen (its bounds are absent).
  bool minimized = false;
  // The two parts of the window's class: they identify the program when its process cannot be.
  std::string wm_instance;
  std::string wm_class;
  std::string application_id;  // the toolkit's application id, naming its desktop entry
};

// What has the keyboard focus. The desktop itself (its background, a desktop-type window, a
// window that names no process) is a foreground window that holds no password field; only a
// screen lock or a window system that cannot be read leaves no foreground at all.
struct Foreground {
  enum class Kind : std::uint8_t { app, desktop, none };
  Kind kind = Kind::none;
  std::int64_t pid = 0;  // the application's process, for Kind::app
};
Foreground current_foreground(const Desktop& desktop);

struct WindowRecord {
  std::optional<Bounds> bounds;
  std::int64_t pid = 0;
  std::int64_t layer = 0;  // always 0 here; 24 and 25 would be a menu bar
};

struct DisplayMapEntry {
  DisplayInfo display;
  std::vector<RunningApp> apps;
};

// Why the desktop can be neither seen nor driven (a Wayland session the program has no road
// into), in the one sentence every screen and driving command then answers; none when it can.
std::optional<std::string> unreachable_desktop(const Desktop& desktop);

// Visible, non-tool windows on the current virtual desktop whose owner is known, front to back.
std::vector<TopLevelWindow> list_windows(const Desktop& desktop);
// The same windows including those whose owner is unknown (pid 0): what the capture's safety
// rules look at, so that a window nobody can name is never photographed unnoticed.
std::vector<TopLevelWindow> list_windows_including_unowned(const Desktop& desktop);
// The process that owns a window; 0 when it cannot be read.
std::uint32_t window_pid(const Desktop& desktop, std::uint64_t hwnd);
std::vector<WindowRecord> to_window_records(const std::vector<TopLevelWindow>& windows);
std::vector<WindowRecord> current_window_records(const Desktop& desktop);

// Index of the display (in `displays` order) with the largest overlap with `rect`; the earlier
// display wins a tie; none without a positive overlap.
std::optional<std::size_t> best_display(const Bounds& rect, const std::vector<Bounds>& displays);

std::vector<DisplayMapEntry> build_display_map(const Desktop& desktop, std::int64_t own_pid);
// The placement step of build_display_map over given inputs.
std::vector<DisplayMapEntry> place_apps(const std::vector<DisplayInfo>& displays, const std::vector<RunningApp>& apps,
                                        const std::vector<WindowRecord>& records, std::int64_t own_pid);
std::optional<std::size_t> display_of_pid(const std::vector<WindowRecord>& records, std::int64_t pid,
                                          const std::vector<Bounds>& display_rects);

// The program's own process id (tests may stand another in) and its own top-level windows.
std::int64_t own_process_id();
void set_own_process_id_for_tests(std::optional<std::int64_t> pid);
// The shell reports its top-level windows here, so they are masked whatever process shows them.
void set_own_window_source(std::function<std::vector<std::uint64_t>()> source);
std::vector<std::uint64_t> own_window_ids();

}  // namespace corvu::perception
