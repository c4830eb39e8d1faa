#pragma once
// The Wayland roads' calls on the session bus (GNOME's and KDE Plasma's): a connection of the
// road's own, calls with a deadline that never start a service, and the thread that serves what
// the road subscribes to and exports.

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace corvu::windowing::wayland {

inline constexpr int kBusCallMs = 2000;

// A connection of its own (not the process's shared one), which does not end the process when it
// closes; null when there is no session bus.
inline GDBusConnection* open_session_bus() {
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!address) {
    if (err) g_error_free(err);
    return nullptr;
  }
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(address);
  if (err) g_error_free(err);
  if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

// A call with a deadline; null on any failure (its reason in `why` when given).
inline GVariant* bus_call(GDBusConnection* c, const char* name, const char* path, const char* iface, const char* method,
                          GVariant* args, const char* reply, std::string* why = nullptr) {
  GError* err = nullptr;
  GVariant* out =
      g_dbus_connection_call_sync(c, name, path, iface, method, args, reply ? G_VARIANT_TYPE(reply) : nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallMs, nullptr, &err);
  if (err) {
    if (why) *why = err->message ? err->message : "unknown error";
    g_error_free(err);
  }
  return out;
}

inline bool bus_call_ok(GDBusConnection* c, const char* name, const char* path, const char* iface, const char* method,
                        GVariant* args) {
  GVariant* out = bus_call(c, name, path, iface, method, args, nullptr);
  if (!out) return false;
  g_variant_unref(out);
  return true;
}

// A main context of the road's own, run on a thread of its own from construction to destruction:
// signals are delivered, and exported objects served, on the context that was the thread's
// default when they were subscribed or registered, so that is done on this thread (run). A
// session keeps it as its last member, so the thread has ended before the rest is destroyed.
class BusThread {
 public:
  BusThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~BusThread() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  // Runs `work` on the thread and waits until it has.
  void run(const std::function<void()>& work) {
    struct Job {
      const std::function<void()>* work;
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
    } job{&work, {}, {}, false};
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          (*j->work)();
          std::lock_guard lock(j->m);
          j->done = true;
          j->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        &job);
    std::unique_lock lock(job.m);
    job.cv.wait(lock, [&] { return job.done; });
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace corvu::windowing::wayland
