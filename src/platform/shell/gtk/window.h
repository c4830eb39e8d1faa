#pragma once
// One top-level window of the GTK shell with its web view (internal to the backend).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/shell/app_handle.h"
#include "platform/shell/gtk/main_loop.h"
#include "platform/shell/gtk/shell_impl.h"
#include "platform/shell/shell_commands.h"
#include "platform/shell/window_state.h"

namespace corvu::shell::gtk {

// Public methods may be called from any thread.
class GtkWindowHandle final : public Window, public std::enable_shared_from_this<GtkWindowHandle> {
 public:
  GtkWindowHandle(GtkShell::Impl& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  ~GtkWindowHandle() override;
  GtkWindowHandle(const GtkWindowHandle&) = delete;
  GtkWindowHandle& operator=(const GtkWindowHandle&) = delete;

  std::string label() const override { return label_; }
  Result<void> show() override;
  Result<void> set_focus() override;
  Result<void> unminimize() override;
  Result<bool> is_fullscreen() override;
  Result<void> set_fullscreen(bool on) override;
  Result<bool> is_maximized() override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<void> close() override;

  // Main thread.
  GtkWindow* gtk_window() const {
    assert_main_thread();
    return window_;
  }
  WebKitWebView* view() const {
    assert_main_thread();
    return view_;
  }
  std::string page_url() const {
    assert_main_thread();
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
  }

  // Any thread: `f` runs on the main thread while the window is open.
  template <class F>
  Result<void> op(F&& f) {
    auto self = shared_from_this();
    return run_on_main([self, f = std::forward<F>(f)]() -> Result<void> {
      if (!self->window_) return Error("The window " + self->label_ + " is closed.");
      f(self->window_);
      return ok();
    });
  }
  template <class F>
  auto query(F&& f) -> Result<std::invoke_result_t<F, GtkWindow*>> {
    using R = std::invoke_result_t<F, GtkWindow*>;
    auto self = shared_from_this();
    return run_on_main([self, f = std::forward<F>(f)]() -> Result<R> {
      if (!self->window_) return Error("The window " + self->label_ + " is closed.");
      return f(self->window_);
    });
  }

  GtkShell::Impl& shell_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menubar_ = nullptr;
  GtkAccelGroup* accel_ = nullptr;
  bool fullscreen_ = false;
  bool maximized_ = false;
  bool close_held_ = false;  // a held close was sent to the page, which has not destroyed the window yet
  WindowGeometryTracker geometry_;
  int normal_x_ = 0, normal_y_ = 0;  // last position while neither maximised nor full screen
  int normal_w_ = 0, normal_h_ = 0;  // last size while neither maximised nor full screen
  WindowGeometry last_state;
  bool state_captured = false;
};

}  // namespace corvu::shell::gtk
