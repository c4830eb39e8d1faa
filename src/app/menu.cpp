/*
 * Builds the application menu and turns a chosen entry's id into a page event or a window action.
 * The ids given out by build_app_menu must match the ones handle_menu_event compares, as only the
 * text links them. Settings and page zoom are sent as events to the focused window, while
 * fullscreen and window zoom act on the main window directly. The support address is shared state
 * behind a mutex.
 */
#include "app/menu.h"

#include <array>
#include <mutex>
#include <utility>

namespace corvu::app {
namespace {

using shell::MenuEntry;
using shell::PredefinedItem;

struct ZoomEntry {
  std::string_view id;
  std::string_view label;
  std::string_view factor;  // sent as text, never reformatted
};

// Serves both to build the Zoom entries and to resolve their ids, so a new level needs only a row
// here and a larger array size. For example, "zoom_125" is shown as "125%" and sends "1.25".
constexpr std::array<ZoomEntry, 9> kZoomFactors{{
    {"zoom_50", "50%", "0.5"},
    {"zoom_75", "75%", "0.75"},
    {"zoom_90", "90%", "0.9"},
    {"zoom_100", "100%", "1.0"},
    {"zoom_110", "110%", "1.1"},
    {"zoom_125", "125%", "1.25"},
    {"zoom_150", "150%", "1.5"},
    {"zoom_175", "175%", "1.75"},
    {"zoom_200", "200%", "2.0"},
}};
constexpr std::string_view kZoomResetFactor = "1.0";
constexpr std::string_view kMainWindow = "main";

std::mutex g_support_mutex;
std::string g_support_url = "https://corvuos.com/support";

// Returns a copy made under the lock; a reference would be read after the lock is released.
std::string support_url() {
  std::lock_guard lock(g_support_mutex);
  return g_support_url;
}

}  // namespace

shell::Menu build_app_menu() {
  std::vector<MenuEntry> zoom;
  // Nine factors plus the separator and the reset entry make eleven.
  zoom.reserve(std::size(kZoomFactors) + 2);
  for (const auto& z : kZoomFactors) zoom.push_back(MenuEntry::item(std::string(z.id), std::string(z.label)));
  zoom.push_back(MenuEntry::separator());
  zoom.push_back(MenuEntry::item("zoom_reset", "Reset Zoom", "CmdOrCtrl+0"));

  shell::Menu menu;
  menu.submenus = {
      MenuEntry::submenu("Corvu OS",
                         {MenuEntry::item("settings", "Settings\u2026", "CmdOrCtrl+,"), MenuEntry::separator(),
                          MenuEntry::standard(PredefinedItem::quit, "Quit Corvu OS")}),
      MenuEntry::submenu("File", {MenuEntry::standard(PredefinedItem::close_window, "Close Window")}),
      MenuEntry::submenu("Edit", {MenuEntry::standard(PredefinedItem::undo), MenuEntry::standard(PredefinedItem::redo),
                                  MenuEntry::separator(), MenuEntry::standard(PredefinedItem::cut),
                                  MenuEntry::standard(PredefinedItem::copy), MenuEntry::standard(PredefinedItem::paste),
                                  MenuEntry::standard(PredefinedItem::select_all)}),
      MenuEntry::submenu("View", {MenuEntry::submenu("Zoom", std::move(zoom)), MenuEntry::separator(),
                                  MenuEntry::item("toggle_fullscreen", "Toggle Fullscreen", "CmdOrCtrl+Shift+F")}),
      MenuEntry::submenu("Window",
                         {MenuEntry::standard(PredefinedItem::minimize), MenuEntry::item("zoom_window", "Zoom"),
                          MenuEntry::separator(), MenuEntry::standard(PredefinedItem::bring_all_to_front)}),
      MenuEntry::submenu("Help", {MenuEntry::item("help_support", "Corvu OS Support")}),
  };
  return menu;
}

Result<void> install_app_menu(shell::AppHandle& app) {
  // The address is read at each activation, not at installation, so a later set_support_url
  // applies from the next click.
  return app.set_app_menu(build_app_menu(),
                          [](shell::AppHandle& a, const std::string& id) { handle_menu_event(a, id, support_url()); });
}

void handle_menu_event(shell::AppHandle& app, std::string_view id, std::string_view url) {
  // Zoom and navigation act on the window the user is looking at, not on every open window.
  auto to_focused = [&app](std::string_view event, const OrderedJson& payload) {
    // Kept in a named local because the string_view passed on points into it. An empty label,
    // meaning no focused window, falls back to the main window.
    std::string target = app.focused_window_label();
    app.emit_to(target.empty() ? kMainWindow : std::string_view(target), event, payload);
  };
  if (id == "settings") {
    to_focused("menu-navigate", OrderedJson("settings"));
    return;
  }
  for (const auto& z : kZoomFactors) {
    if (id == z.id) {
      to_focused("menu-zoom", OrderedJson(std::string(z.factor)));
      return;
    }
  }
  if (id == "zoom_reset") {
    to_focused("menu-zoom", OrderedJson(std::string(kZoomResetFactor)));
    return;
  }
  if (id == "toggle_fullscreen") {
    auto w = app.window(kMainWindow);
    if (!w) return;
    // If the state can't be read, the window is taken as not fullscreen and the entry switches
    // fullscreen on.
    auto full = w->is_fullscreen();
    (void)w->set_fullscreen(full.ok() ? !full.value() : true);
    return;
  }
  // Toggles the window between maximized and normal; unlike the "zoom_" entries above, it leaves
  // the page's scale alone.
  if (id == "zoom_window") {
    auto w = app.window(kMainWindow);
    if (!w) return;
    auto maxed = w->is_maximized();
    // ok() is tested before the value is read, so a failed query leads to maximizing.
    if (maxed.ok() && maxed.value()) {
      (void)w->unmaximize();
    } else {
      (void)w->maximize();
    }
    return;
  }
  if (id == "help_support") {
    (void)app.open_with_default(url);
    return;
  }
  // Predefined entries and submenus act through the shell itself.
}

// Takes the same lock as support_url(), so a reader gets either the old address or the new one,
// never a mix.
void set_support_url(std::string url) {
  std::lock_guard lock(g_support_mutex);
  g_support_url = std::move(url);
}

}  // namespace corvu::app
