#pragma once
// The bridge to the GTK main loop. Every toolkit call happens on the main thread; other threads
// reach it only through post_to_main() or run_on_main(), which waits a bounded time.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "common/result.h"
#include "diagnostics/log.h"

namespace corvu::shell::gtk {

// A queued toolkit call that has not run by then is reported and given up (the loop is stuck).
inline constexpr auto kMainThreadBound = std::chrono::seconds(10);

// The calling thread becomes the main thread (once, before the window is built).
void mark_main_thread();
bool on_main_thread();
// Where a comment says "main thread", debug builds check it.
void assert_main_thread();
// Set while gtk_main runs: a call queued for the main loop outside it would wait for ever.
void set_loop_running(bool running);
bool loop_running();

// Queues `fn` on the main loop. A queued source, not g_main_context_invoke: invoke runs the
// function on the calling thread whenever no thread currently owns the context (before the loop
// starts and after it ends), and no toolkit call may happen there.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for its result, at most kMainThreadBound; outside the
// running loop, or past the bound, it answers R{} and says so in the log. `fn` must own what it
// captures: past the bound it may still run later.
template <class F>
auto run_on_main(F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  auto not_run = [] {
    if constexpr (std::is_constructible_v<R, Error>)
      return R(Error("The window did not answer in time."));
    else
      return R{};
  };
  if (!loop_running()) {
    log::error("corvu_os::shell", "[corvu-os] A window call was made while the main loop is not running");
    return not_run();
  }
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto fut = task->get_future();
  post_to_main([task] { (*task)(); });
  if (fut.wait_for(kMainThreadBound) != std::future_status::ready) {
    log::error("corvu_os::shell", "[corvu-os] The main loop did not run a window call within {} s",
               std::chrono::duration_cast<std::chrono::seconds>(kMainThreadBound).count());
    return not_run();
  }
  return fut.get();
}

}  // namespace corvu::shell::gtk
