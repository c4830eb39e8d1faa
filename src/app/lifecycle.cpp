#include "app/lifecycle.h"

#include <future>
#include <memory>
#include <thread>

#include "common/runtime.h"
#include "diagnostics/log.h"

namespace corvu::app {

void on_second_instance(shell::AppHandle& app, const std::vector<std::string>&, const std::string&) {
  auto main = app.window("main");
  if (!main) return;
  // Each step is tried even when the other fails.
  (void)main->unminimize();
  (void)main->set_focus();
}

void on_window_event(std::string_view, WindowEvent event, const LifecycleHooks& hooks) {
  if (event != WindowEvent::close_requested && event != WindowEvent::destroyed) return;
  if (hooks.stop_watch) hooks.stop_watch(kWindowClosedReason);
}

bool on_run_event(RunEvent event, const LifecycleHooks& hooks) {
  if (event != RunEvent::exit) return true;
  if (hooks.stop_watch) hooks.stop_watch(kQuitReason);

  bool finished = true;
  if (hooks.cleanup_sessions) {
    // The promise is shared with the task so a task that outlives the bound still has it.
    auto done = std::make_shared<std::promise<void>>();
    auto waiter = done->get_future();
    auto cleanup = hooks.cleanup_sessions;
    // On a thread of its own: the clean-up blocks until every agent is reaped, which must not
    // happen on the async runtime whose tasks read those agents' pipes.
    std::thread([done, cleanup] {
      cleanup();
      done->set_value();
    }).detach();
    if (waiter.wait_for(hooks.cleanup_bound) != std::future_status::ready) {
      finished = false;
      log::warn("app", "[corvu-os] Session clean-up still running after {} ms; exiting anyway",
                hooks.cleanup_bound.count());
    }
  }
  if (finished) log::info("app", "App exiting \u2014 all sessions cleaned up");
  return finished;
}

}  // namespace corvu::app
