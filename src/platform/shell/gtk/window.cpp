// The shell's windows: creation (with the saved state), the held close, geometry and state
// tracking, the X11 ids, and the lookups other threads make.
#include "platform/shell/gtk/window.h"

#include <gdk/gdkx.h>

#include "diagnostics/log.h"
#include "platform/shell/gtk/web_view.h"

namespace corvu::shell::gtk {

// ---- the handle ------------------------------------------------------------------------------

GtkWindowHandle::~GtkWindowHandle() {
  // The last reference may be dropped on any thread; GObjects are released on the main one.
  if (GtkAccelGroup* accel = accel_) {
    // The lambda carries the raw pointer by value, because the handle itself is already gone when
    // a posted unref runs.
    if (on_main_thread())
      g_object_unref(accel);
    else
      post_to_main([accel] { g_object_unref(accel); });
  }
}

Result<void> GtkWindowHandle::show() {
  return op([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}
// Window managers compare the time stamp with the last user action and may refuse focus to a stale
// one. A fresh X server time gets past that; a window not yet realized, or one that is not on X11,
// falls back to GDK_CURRENT_TIME.
Result<void> GtkWindowHandle::set_focus() {
  return op([](GtkWindow* w) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    guint32 stamp = (gw && GDK_IS_X11_WINDOW(gw)) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(w, stamp);
  });
}
Result<void> GtkWindowHandle::unminimize() {
  return op([](GtkWindow* w) { gtk_window_deiconify(w); });
}
// GTK 3 has no getter for full screen, so this is the flag on_window_state stored last. Right
// after set_fullscreen it can still give the old value, until the state event arrives.
Result<bool> GtkWindowHandle::is_fullscreen() {
  return query([this](GtkWindow*) { return fullscreen_; });
}
Result<void> GtkWindowHandle::set_fullscreen(bool on) {
  return op([on](GtkWindow* w) { on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); });
}
Result<bool> GtkWindowHandle::is_maximized() {
  return query([](GtkWindow* w) { return static_cast<bool>(gtk_window_is_maximized(w)); });
}
Result<void> GtkWindowHandle::maximize() {
  return op([](GtkWindow* w) { gtk_window_maximize(w); });
}
Result<void> GtkWindowHandle::unmaximize() {
  return op([](GtkWindow* w) { gtk_window_unmaximize(w); });
}
// gtk_window_close raises delete-event as the title bar button does, so on_delete may still hold
// the close. Success means that the close was asked for, not that the window is gone.
Result<void> GtkWindowHandle::close() {
  return op([](GtkWindow* w) { gtk_window_close(w); });
}

// ---- window signals --------------------------------------------------------------------------

namespace {

// TRUE stops GTK from destroying the window, FALSE lets it go on to on_destroy. For a held window
// the first request returns TRUE and the second falls through to the normal close.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  // A page without the bridge (one that failed to load) could never answer: that close is not held.
  if (holds_close(win->label_) && is_asset_origin(win->page_url(), win->shell_.ctx.asset_origin)) {
    if (!win->close_held_) {
      // The page docks its panel first and then destroys the window itself. A page still loading
      // has no bridge to take the event yet: it is sent once the page has loaded.
      win->close_held_ = true;
      if (!webkit_web_view_is_loading(win->view_))
        win->shell_.emit_to_views(win->label_, event_script(kCloseRequestedEvent, "null"));
      return TRUE;
    }
    // Asked again before the page destroyed it: a page that never answers must not leave the user
    // with a window that cannot be closed.
    log::warn(kShellLogTarget, "[corvu-os] The window {} did not answer its close; closing it", win->label_);
  }
  // The state must be read here, while the window still exists: once on_destroy has cleared
  // window_, capture_state does nothing.
  win->shell_.capture_state(*win);
  if (win->shell_.on_window_event) win->shell_.on_window_event(win->label_, WindowEventKind::close_requested);
  return FALSE;
}

// An X id exists only between realize and unrealize, so the table follows those two signals. It
// has its own mutex because native_window_ids reads it from other threads.
void on_realize(GtkWidget* widget, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // Under Wayland there is no X id, and the window simply gets no entry.
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  std::lock_guard lock(win->shell_.xid_mutex);
  win->shell_.xids[widget] = static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
}

void on_unrealize(GtkWidget* widget, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  std::lock_guard lock(win->shell_.xid_mutex);
  win->shell_.xids.erase(widget);
}

// Clears the pointers before telling anyone, so that op, query and the lookups already treat the
// window as closed when the destroyed event goes out.
void on_destroy(GtkWidget*, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  // The label is copied and the shell reference taken first, because window_gone may free win and
  // its label_ with it.
  std::string label = win->label_;
  GtkShell::Impl& shell = win->shell_;
  win->window_ = nullptr;
  win->view_ = nullptr;
  if (shell.on_window_event) shell.on_window_event(label, WindowEventKind::destroyed);
  shell.window_gone(label);  // may drop the last reference to win
}

// These flags decide whether on_configure may record a normal position and size, and fullscreen_
// also feeds is_fullscreen and capture_state.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  win->fullscreen_ = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  win->maximized_ = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  // A maximised or full screen size must not overwrite the normal one, which capture_state saves
  // as the geometry to come back to.
  if (!win->fullscreen_ && !win->maximized_) {
    win->normal_x_ = x;
    win->normal_y_ = y;
    win->normal_w_ = width;
    win->normal_h_ = height;
  }
  // Physical pixels, as inner_size answers.
  const int scale = gtk_widget_get_scale_factor(widget);
  // GTK reports logical pixels: at scale 2 a window of 800 by 600 is passed on as 1600 by 1200. A
  // move without a resize sends only the moved event, and the other way round.
  auto change = win->geometry_.update(x * scale, y * scale, width * scale, height * scale);
  if (change.moved) win->shell_.emit_to_views(win->label_, event_script(kWindowMovedEvent, change.moved->dump()));
  if (change.resized) win->shell_.emit_to_views(win->label_, event_script(kWindowResizedEvent, change.resized->dump()));
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  if (win->shell_.on_window_event) win->shell_.on_window_event(win->label_, WindowEventKind::focused);
  return FALSE;
}

}  // namespace

// ---- creation and state ----------------------------------------------------------------------

Result<std::shared_ptr<GtkWindowHandle>> GtkShell::Impl::create_window(const WindowSpec& spec) {
  assert_main_thread();
  // The label is the key for lookups, events and saved state, so a second window must not take
  // over an entry in use.
  if (windows.count(spec.label)) return Error("A window labelled " + spec.label + " already exists.");
  // The handle has to be owned by a shared_ptr, since op and query call shared_from_this.
  auto win = std::make_shared<GtkWindowHandle>(*this, spec.label);
  WebKitWebView* view = create_web_view(*this, *win, spec);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(spec.width), static_cast<int>(spec.height));
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry geo{};
    geo.min_width = static_cast<int>(spec.min_width);
    geo.min_height = static_cast<int>(spec.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geo, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
  // Only an icon of exactly 4096 bytes (32 by 32 pixels, 4 bytes each) is used; with other sizes
  // the window keeps the default icon.
  if (ctx.window_icon_rgba.size() == 32u * 32u * 4u) {
    // g_bytes_new copies the pixels, so the icon does not depend on ctx. The window takes its own
    // reference, and both local ones are dropped below.
    GBytes* pixels = g_bytes_new(ctx.window_icon_rgba.data(), ctx.window_icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
    g_bytes_unref(pixels);
  }
  gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), spec.focus);
  if (spec.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // A position counts only when both coordinates are given.
  if (spec.x && spec.y) gtk_window_move(GTK_WINDOW(window), *spec.x, *spec.y);
  gtk_window_set_keep_above(GTK_WINDOW(window), spec.keep_above);

  // The handle is filled in before the signals are connected, because the handlers work through
  // these fields.
  win->window_ = GTK_WINDOW(window);
  win->view_ = view;
  win->accel_ = gtk_accel_group_new();
  // The window takes its own reference to the group. The one from gtk_accel_group_new stays with
  // accel_ and is dropped by the handle's destructor.
  gtk_window_add_accel_group(GTK_WINDOW(window), win->accel_);
  win->box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), win->box_);
  gtk_box_pack_end(GTK_BOX(win->box_), GTK_WIDGET(view), TRUE, TRUE, 0);
  if (menu) build_menu_bar(*win);

  // The handlers get a bare pointer. It stays valid because the windows map owns the handle until
  // on_destroy has it erased.
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), win.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), win.get());
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), win.get());
  g_signal_connect(window, "unrealize", G_CALLBACK(on_unrealize), win.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), win.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), win.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), win.get());

  bool visible = spec.visible;
  if (window_states) {
    if (auto saved = window_states->get(spec.label)) {
      gtk_window_set_default_size(GTK_WINDOW(window), saved->width, saved->height);
      // Turns off a centring asked for by the spec, which would otherwise compete with the saved
      // position.
      gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_NONE);
      // The normal position and size are set before maximising, so that leaving the maximised
      // state has somewhere to return to.
      gtk_window_move(GTK_WINDOW(window), saved->prev_x, saved->prev_y);
      if (saved->maximized) gtk_window_maximize(GTK_WINDOW(window));
      if (saved->fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
      gtk_window_set_decorated(GTK_WINDOW(window), saved->decorated);
      visible = restored_visibility(spec.label, spec.visible, &*saved);
      // Without these values, a window restored maximised and closed before it was ever normal
      // would save position 0, 0 and its maximised size as the normal one.
      win->normal_x_ = saved->prev_x;
      win->normal_y_ = saved->prev_y;
      win->normal_w_ = saved->width;
      win->normal_h_ = saved->height;
    }
  }
  // The spec can add these states to the saved ones but not take them away: saved as maximised,
  // the window stays so even if the spec says false.
  if (spec.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (spec.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  // Registered before loading and showing, so that whatever those set off can find the window by
  // its label.
  windows[spec.label] = win;
  webkit_web_view_load_uri(view, resolve_window_url(spec.url, ctx.asset_origin).c_str());
  // Shows the contents but not the window, so a window created hidden needs only a plain show()
  // later.
  gtk_widget_show_all(win->box_);
  if (visible) gtk_widget_show(window);
  return win;
}

void GtkShell::Impl::capture_state(GtkWindowHandle& win) {
  assert_main_thread();
  // Does nothing when no state store is set or the window is already destroyed.
  if (!window_states || !win.window_) return;
  WindowGeometry g;
  gtk_window_get_size(win.window_, &g.width, &g.height);
  gtk_window_get_position(win.window_, &g.x, &g.y);
  g.maximized = gtk_window_is_maximized(win.window_);
  g.fullscreen = win.fullscreen_;
  g.visible = gtk_widget_get_visible(GTK_WIDGET(win.window_));
  g.decorated = gtk_window_get_decorated(win.window_);
  // A window at 100, 50 sized 800 by 600 that is closed while maximised saves maximized, prev 100,
  // 50 and size 800 by 600, while x and y keep the maximised position.
  g.prev_x = (g.maximized || g.fullscreen) ? win.normal_x_ : g.x;
  g.prev_y = (g.maximized || g.fullscreen) ? win.normal_y_ : g.y;
  // A window that ends maximised or full screen comes back at its last normal size.
  if ((g.maximized || g.fullscreen) && win.normal_w_ > 0 && win.normal_h_ > 0) {
    g.width = win.normal_w_;
    g.height = win.normal_h_;
  }
  window_states->put(win.label_, g);
}

void GtkShell::Impl::window_gone(const std::string& label) {
  assert_main_thread();
  // May free the handle, so label must not refer to the handle's own string; on_destroy passes a
  // copy.
  windows.erase(label);
  // The exchange lets gtk_main_quit run once at most from here, and not at all if quitting was
  // already set. While other windows remain, the flag is not touched.
  if (windows.empty() && !quitting.exchange(true)) gtk_main_quit();
}

// Falls back to the window labelled main when none is active, and gives null if that is gone too.
// The pointer is owned by the windows map, so it must not be kept past the window's end.
GtkWindowHandle* GtkShell::Impl::focused_window() {
  assert_main_thread();
  for (auto& [label, w] : windows)
    if (w->window_ && gtk_window_is_active(w->window_)) return w.get();
  auto main = windows.find("main");
  return main != windows.end() ? main->second.get() : nullptr;
}

// ---- lookups from any thread -----------------------------------------------------------------

std::vector<std::uint64_t> GtkShell::Impl::native_window_ids() {
  // Needs only the mutex and no trip to the main thread, so it does not wait for a busy main loop.
  std::lock_guard lock(xid_mutex);
  std::vector<std::uint64_t> out;
  out.reserve(xids.size());
  for (const auto& [widget, xid] : xids) out.push_back(xid);
  return out;
}

std::string GtkShell::Impl::focused_window_label() {
  // The windows map has no lock of its own and is used on the main thread only, so the search runs
  // there. Unlike focused_window it has no fallback: with no active window the label is empty.
  return run_on_main([this]() -> std::string {
    for (auto& [label, w] : windows)
      if (w->window_ && gtk_window_is_active(w->window_)) return label;
    return {};
  });
}

std::shared_ptr<Window> GtkShell::Impl::window(std::string_view wanted) {
  // The label is copied into a string for the main thread. The result keeps the handle alive but
  // not the GTK window: after a close its op and query calls return an error.
  return run_on_main([this, label = std::string(wanted)]() -> std::shared_ptr<Window> {
    auto it = windows.find(label);
    if (it == windows.end() || !it->second->window_) return nullptr;
    return it->second;
  });
}

std::vector<std::string> GtkShell::Impl::window_labels() {
  return run_on_main([this] {
    std::vector<std::string> out;
    for (auto& [label, w] : windows) out.push_back(label);
    return out;
  });
}

}  // namespace corvu::shell::gtk
