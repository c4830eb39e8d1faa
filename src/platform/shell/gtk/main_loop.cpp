/*
 * Records which thread owns the toolkit and passes work to it as one-shot idle sources on GLib's
 * default context.
 */
#include "platform/shell/gtk/main_loop.h"

#include <glib.h>

#include <atomic>
#include <cassert>
#include <thread>

namespace corvu::shell::gtk {
namespace {

// Not atomic, so mark it before other threads start; until then on_main_thread() is false
// everywhere.
std::thread::id g_main_thread;
std::atomic<bool> g_loop_running{false};

}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }
void assert_main_thread() { assert(on_main_thread() && "toolkit call off the main thread"); }
void set_loop_running(bool running) { g_loop_running = running; }
bool loop_running() { return g_loop_running; }

void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  // The destroy notify frees the heap copy, even if the source is removed without having run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace corvu::shell::gtk
