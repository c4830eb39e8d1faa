#pragma once
// The handlers of the shell's life-cycle events: a second start, window events and the exit.
// The shell calls them on the main thread. What they call in other subsystems is injected, so
// the order of the exit steps can be checked without a running watch or agent.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/app_handle.h"

namespace corvu::app {

enum class WindowEvent { close_requested, destroyed, moved, resized, focused, scale_changed, theme_changed, drag_drop };
enum class RunEvent { ready, exit_requested, exit, other };

struct LifecycleHooks {
  // Ends a running screen watch with this reason (the watch keeps the first reason it is given).
  std::function<void(std::string_view reason)> stop_watch;
  // Ends every pooled agent session and waits until its process has been reaped.
  std::function<void()> cleanup_sessions;
  // How long the exit waits for cleanup_sessions before ending anyway. The session pool bounds
  // its own wait; this only keeps a stuck pool from holding the process forever.
  std::chrono::milliseconds cleanup_bound{std::chrono::seconds(30)};
};

inline constexpr std::string_view kWindowClosedReason = "the Corvu OS window was closed";
inline constexpr std::string_view kQuitReason = "Corvu OS quit";

// Brings the running main window forward; the new process's args and cwd open nothing.
void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// Any window's close request or destruction ends a running screen watch.
void on_window_event(std::string_view window_label, WindowEvent event, const LifecycleHooks& hooks);

// The exit event ends the watch, waits for the session clean-up on the async runtime and logs the
// last line. Returns false when the clean-up was still running at `cleanup_bound`; the caller then
// must not join the runtime's threads. Every other run event is ignored (returns true).
bool on_run_event(RunEvent event, const LifecycleHooks& hooks);

}  // namespace corvu::app
