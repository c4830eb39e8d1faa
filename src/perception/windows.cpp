#include "perception/windows.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <boost/process/v2/pid.hpp>

#include "platform/windowing/windowing.h"

namespace corvu::perception {
namespace {

std::vector<TopLevelWindow> enumerate(const Desktop& desktop, bool keep_unowned) {
  const auto& screen = desktop.screen;
  auto facts = screen->windows();
  auto active = screen->active_window();
  std::vector<TopLevelWindow> out;
  for (auto& f : facts) {
    if (!windowing::is_application_window(f) || (f.pid == 0 && !keep_unowned)) continue;
    TopLevelWindow w;
    w.minimized = !f.viewable;
    if (!w.minimized && f.frame && f.frame->width > 0 && f.frame->height > 0)
      w.bounds = Bounds{double(f.frame->x), double(f.frame->y), double(f.frame->width), double(f.frame->height)};
    if (!w.minimized && f.surface && f.surface->width > 0 && f.surface->height > 0)
      w.surface =
          Bounds{double(f.surface->x), double(f.surface->y), double(f.surface->width), double(f.surface->height)};
    w.wayland_client = f.wayland_client;
    w.title = std::move(f.title);
    w.hwnd = f.id;
    w.pid = f.pid;
    w.foreground = active && *active == f.id;
    w.wm_instance = std::move(f.wm_instance);
    w.wm_class = std::move(f.wm_class);
    w.application_id = std::move(f.application_id);
    out.push_back(std::move(w));
  }
  return out;
}

std::mutex g_own_mutex;
std::optional<std::int64_t> g_own_pid_override;
std::function<std::vector<std::uint64_t>()> g_own_windows;

}  // namespace

std::optional<std::string> unreachable_desktop(const Desktop& desktop) { return desktop.screen->unavailable(); }

std::vector<TopLevelWindow> list_windows(const Desktop& desktop) { return enumerate(desktop, false); }
std::vector<TopLevelWindow> list_windows_including_unowned(const Desktop& desktop) { return enumerate(desktop, true); }

Foreground current_foreground(const Desktop& desktop) {
  const auto& screen = desktop.screen;
  if (screen->screen_locked()) return {};  // a locker holds the screen (blanking alone is none)
  auto active = screen->active_window();
  if (!active) return {};
  if (*active == screen->root_window()) return {Foreground::Kind::desktop, 0};
  for (const auto& f : screen->windows()) {
    if (f.id != *active) continue;
    if (f.desktop || f.pid == 0) return {Foreground::Kind::desktop, 0};
    return {Foreground::Kind::app, f.pid};
  }
  // Active but not among the managed windows (an unmanaged or just-closed one): its owner, if it
  // says; otherwise nothing that could hold a password field of an application.
  const std::uint32_t pid = screen->window_pid(*active);
  if (pid == 0) return {Foreground::Kind::desktop, 0};
  return {Foreground::Kind::app, pid};
}

std::uint32_t window_pid(const Desktop& desktop, std::uint64_t hwnd) { return desktop.screen->window_pid(hwnd); }

std::vector<WindowRecord> to_window_records(const std::vector<TopLevelWindow>& windows) {
  std::vector<WindowRecord> out;
  out.reserve(windows.size());
  for (const auto& w : windows) out.push_back(WindowRecord{w.bounds, w.pid, 0});
  return out;
}

std::vector<WindowRecord> current_window_records(const Desktop& desktop) {
  return to_window_records(list_windows(desktop));
}

std::optional<std::size_t> best_display(const Bounds& rect, const std::vector<Bounds>& displays) {
  std::optional<std::size_t> best;
  double best_area = 0;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    double area = overlap_area(rect, displays[i]);
    if (area > best_area) {
      best_area = area;
      best = i;
    }
  }
  return best;
}

std::vector<DisplayMapEntry> place_apps(const std::vector<DisplayInfo>& displays, const std::vector<RunningApp>& apps,
                                        const std::vector<WindowRecord>& records, std::int64_t own_pid) {
  std::vector<DisplayMapEntry> map;
  std::vector<Bounds> rects;
  for (const auto& d : displays) {
    map.push_back(DisplayMapEntry{d, {}});
    rects.push_back(d.bounds);
  }
  for (const auto& r : records) {
    if (!r.bounds || r.pid == own_pid || r.layer != 0) continue;
    auto best = best_display(*r.bounds, rects);
    if (!best) continue;
    auto& placed = map[*best].apps;
    if (std::any_of(placed.begin(), placed.end(), [&](const RunningApp& a) { return a.pid == r.pid; })) continue;
    auto app = std::find_if(apps.begin(), apps.end(), [&](const RunningApp& a) { return a.pid == r.pid; });
    if (app == apps.end() || is_own(*app)) continue;
    placed.push_back(*app);
  }
  return map;
}

std::vector<DisplayMapEntry> build_display_map(const Desktop& desktop, std::int64_t own_pid) {
  auto displays = list_displays(desktop);
  if (displays.empty()) return {};
  auto apps = list_running_apps(desktop);
  return place_apps(displays, apps, current_window_records(desktop), own_pid);
}

std::optional<std::size_t> display_of_pid(const std::vector<WindowRecord>& records, std::int64_t pid,
                                          const std::vector<Bounds>& display_rects) {
  if (display_rects.empty()) return std::nullopt;
  for (const auto& r : records) {
    if (r.pid != pid || r.layer != 0 || !r.bounds) continue;
    if (auto best = best_display(*r.bounds, display_rects)) return best;
  }
  return std::nullopt;
}

std::int64_t own_process_id() {
  std::lock_guard lock(g_own_mutex);
  if (g_own_pid_override) return *g_own_pid_override;
  return static_cast<std::int64_t>(boost::process::v2::current_pid());
}

void set_own_process_id_for_tests(std::optional<std::int64_t> pid) {
  std::lock_guard lock(g_own_mutex);
  g_own_pid_override = pid;
}

void set_own_window_source(std::function<std::vector<std::uint64_t>()> source) {
  std::lock_guard lock(g_own_mutex);
  g_own_windows = std::move(source);
}

std::vector<std::uint64_t> own_window_ids() {
  std::function<std::vector<std::uint64_t>()> source;
  {
    std::lock_guard lock(g_own_mutex);
    source = g_own_windows;
  }
  return source ? source() : std::vector<std::uint64_t>{};
}

}  // namespace corvu::perception
