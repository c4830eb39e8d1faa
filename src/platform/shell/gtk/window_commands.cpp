// The page's window commands (checked by shell_commands before they get here): the window ops,
// pop-out and sign-in windows, and the web view's zoom.
#include <string>

#include "platform/shell/gtk/main_loop.h"
#include "platform/shell/gtk/shell_impl.h"
#include "platform/shell/gtk/window.h"

namespace corvu::shell::gtk {

// Carries out one named op on an open window. Queries put their result in the answer, while
// actions leave it null, and so does a name that matches no branch.
Result<OrderedJson> GtkShell::Impl::window_op(std::string_view label, std::string_view op, const Json& a) {
  assert_main_thread();
  auto it = windows.find(label);
  if (it == windows.end() || !it->second->window_) return Error("The window " + std::string(label) + " is not open.");
  GtkWindowHandle& w = *it->second;
  GtkWindow* gw = w.window_;
  auto value = a.find("value");
  // A missing or non-boolean value gives the fallback, so set_fullscreen without a value turns
  // full screen on.
  auto bool_value = [&](bool fallback) {
    return value != a.end() && value->is_boolean() ? value->get<bool>() : fallback;
  };
  OrderedJson answer;
  if (op == "is_fullscreen")
    answer = w.fullscreen_;
  else if (op == "is_maximized")
    answer = static_cast<bool>(gtk_window_is_maximized(gw));
  else if (op == "is_minimized") {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(gw));
    // A window that is not realized has no GdkWindow yet and counts as not minimized.
    answer = g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  } else if (op == "is_visible")
    answer = static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gw)));
  else if (op == "is_focused")
    answer = static_cast<bool>(gtk_window_is_active(gw));
  else if (op == "title")
    answer = std::string(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "");
  else if (op == "scale_factor")
    answer = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
  else if (op == "inner_size" || op == "outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(gw, &width, &height);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
    // GTK sizes are logical, the page gets physical pixels: 1280 by 800 at scale 2 is answered as
    // 2560 by 1600.
    answer = OrderedJson{{"width", width * scale}, {"height", height * scale}};
  } else if (op == "show")
    gtk_widget_show(GTK_WIDGET(gw));
  else if (op == "close")
    gtk_window_close(gw);
  else if (op == "destroy") {
    // gtk_widget_destroy raises no delete-event, so on_delete gets no chance to save the state or
    // to hold the close. The state is therefore saved here, while the window still exists.
    capture_state(w);
    // After this call returns: the page that asked is still inside its own message handler.
    post_to_main([this, label = std::string(label)] {
      // Looked up again by label, because the window may have been closed before the posted call
      // runs and a reference kept from above could then dangle.
      auto found = windows.find(label);
      if (found != windows.end() && found->second->window_) gtk_widget_destroy(GTK_WIDGET(found->second->window_));
    });
  } else if (op == "set_focus")
    (void)w.set_focus();
  else if (op == "set_fullscreen")
    bool_value(true) ? gtk_window_fullscreen(gw) : gtk_window_unfullscreen(gw);
  else if (op == "maximize")
    gtk_window_maximize(gw);
  else if (op == "unmaximize")
    gtk_window_unmaximize(gw);
  else if (op == "internal_toggle_maximize")
    gtk_window_is_maximized(gw) ? gtk_window_unmaximize(gw) : gtk_window_maximize(gw);
  else if (op == "set_title")
    gtk_window_set_title(gw, value != a.end() && value->is_string() ? value->get<std::string>().c_str() : "");
  else if (op == "center")
    gtk_window_set_position(gw, GTK_WIN_POS_CENTER_ALWAYS);
  else if (op == "minimize")
    gtk_window_iconify(gw);
  else if (op == "unminimize")
    gtk_window_deiconify(gw);
  else if (op == "set_size")
    gtk_window_resize(gw, static_cast<int>((*value)["width"].get<double>()),
                      static_cast<int>((*value)["height"].get<double>()));
  return answer;
}

Result<void> GtkShell::Impl::create_webview_window(const WebviewWindowRequest& r) {
  assert_main_thread();
  // rfind with position 0 tests the start only: detached-1 passes, my-detached-1 does not.
  const bool detached = r.label.rfind("detached-", 0) == 0;
  const bool oauth = r.label.rfind("oauth-", 0) == 0;
  if (!detached && !oauth) return Error("Window label " + r.label + " is not allowed; use detached-* or oauth-*.");
  WindowSpec spec;
  spec.label = r.label;
  // Without an address the window shows the program's start page. A relative address skips the
  // check below, since create_window resolves it together with the asset origin.
  spec.url = r.url.empty() ? "index.html" : r.url;
  const bool absolute = spec.url.find("://") != std::string::npos;
  // Pop-outs show the program's own pages; only sign-in windows may show an outside page.
  if (absolute && !(oauth && sign_in_address_allowed(spec.url)) && !is_asset_origin(spec.url, ctx.asset_origin))
    return Error("The address " + spec.url + " cannot be shown in window " + r.label + ".");
  spec.title = r.title;
  // Sizes the page left out keep the defaults of WindowSpec.
  if (r.width) spec.width = *r.width;
  if (r.height) spec.height = *r.height;
  if (r.min_width) spec.min_width = *r.min_width;
  if (r.min_height) spec.min_height = *r.min_height;
  spec.center = r.center;
  spec.decorations = r.decorations;
  spec.visible = r.visible;
  spec.focus = r.focus;
  spec.resizable = r.resizable;
  spec.keep_above = r.always_on_top;
  // An exact position wins over centring, which has to be switched off because create_window would
  // apply both. One coordinate alone is ignored.
  if (r.x && r.y) {
    spec.x = static_cast<int>(*r.x);
    spec.y = static_cast<int>(*r.y);
    spec.center = false;
  }
  auto created = create_window(spec);
  // The caller gets only success or the message, for instance for a label already in use. The new
  // window stays owned by the windows map.
  if (!created) return Error(created.error().message);
  return ok();
}

Result<void> GtkShell::Impl::set_webview_zoom(std::string_view label, double level) {
  assert_main_thread();
  auto it = windows.find(label);
  // on_destroy clears view_, so a window on its way out is reported as not open.
  if (it == windows.end() || !it->second->view_) return Error("The web view " + std::string(label) + " is not open.");
  // The level is a factor: 1.0 is the natural size, 1.5 shows the page half as large again.
  webkit_web_view_set_zoom_level(it->second->view_, level);
  return ok();
}

}  // namespace corvu::shell::gtk
