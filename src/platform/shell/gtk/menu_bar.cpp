// The native menu: each window's menu bar built from the program's menu, with its accelerators;
// own entries go to the menu handler, the predefined ones act on the focused window.
#include <string>
#include <vector>

#include "platform/shell/gtk/main_loop.h"
#include "platform/shell/gtk/shell_impl.h"
#include "platform/shell/gtk/window.h"
#include "platform/shell/menu.h"

namespace corvu::shell::gtk {
namespace {

// set_app_menu checks and stores a menu on the main thread, then has build_menu_bar rebuild the
// bar of each open window. That function walks the top entries and leaves their contents to
// build_menu_items, which calls itself for nested submenus. Every item and predefined entry gets
// its own heap copy of its data, and on_menu_activate receives that copy whether the entry was
// clicked or its shortcut pressed. The stored menu is the source for every bar, so it must be set
// before one is built.
struct MenuClick {
  GtkShell::Impl* shell;
  MenuEntry entry;
};

void on_menu_activate(GtkMenuItem*, gpointer data) {
  assert_main_thread();
  auto* click = static_cast<MenuClick*>(data);
  auto* shell = click->shell;
  const MenuEntry& e = click->entry;
  // An own entry is done here, before the focus is looked up, so its handler runs even when no
  // window has the focus.
  if (e.kind == MenuEntry::Kind::item) {
    if (shell->menu_handler) shell->menu_handler(*shell, e.id);
    return;
  }
  // May be null: close, minimize and the editing commands then do nothing, while quit and
  // bring_all_to_front still work.
  GtkWindowHandle* focused = shell->focused_window();
  auto editing = [&](const char* command) {
    if (focused && focused->view()) webkit_web_view_execute_editing_command(focused->view(), command);
  };
  switch (e.predefined) {
    case PredefinedItem::quit:
      shell->request_exit(0);
      break;
    case PredefinedItem::close_window:
      if (focused) gtk_window_close(focused->gtk_window());
      break;
    case PredefinedItem::undo:
      editing(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case PredefinedItem::redo:
      editing(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case PredefinedItem::cut:
      editing(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case PredefinedItem::copy:
      editing(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case PredefinedItem::paste:
      editing(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case PredefinedItem::select_all:
      editing(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case PredefinedItem::minimize:
      if (focused) gtk_window_iconify(focused->gtk_window());
      break;
    case PredefinedItem::bring_all_to_front:
      for (auto& [label, w] : shell->windows)
        if (w->gtk_window()) gtk_window_present(w->gtk_window());
      break;
  }
}

// Builds one menu level and recurses for submenus. The same accelerator group is passed down, so a
// shortcut works at any depth without its menu being open.
GtkWidget* build_menu_items(GtkShell::Impl* shell, GtkAccelGroup* accel, const std::vector<MenuEntry>& entries) {
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accel);
  for (const auto& e : entries) {
    GtkWidget* item = nullptr;
    switch (e.kind) {
      case MenuEntry::Kind::separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuEntry::Kind::submenu:
        item = gtk_menu_item_new_with_mnemonic(e.label.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu_items(shell, accel, e.children));
        break;
      case MenuEntry::Kind::item:
      case MenuEntry::Kind::predefined: {
        std::string label =
            e.label.empty() && e.kind == MenuEntry::Kind::predefined ? default_label(e.predefined) : e.label;
        // Own labels are shown as written; only the shell's defaults carry access keys.
        item = e.kind == MenuEntry::Kind::predefined && e.label.empty() ? gtk_menu_item_new_with_mnemonic(label.c_str())
                                                                        : gtk_menu_item_new_with_label(label.c_str());
        // A predefined entry takes its shortcut from the shell's defaults even when it has its own
        // label; its accelerator field is not read.
        std::string accel_text =
            e.kind == MenuEntry::Kind::predefined ? default_accelerator(e.predefined) : e.accelerator;
        if (auto gtk_accel = to_gtk_accelerator(accel_text)) {
          guint key = 0;
          GdkModifierType mods{};
          gtk_accelerator_parse(gtk_accel->c_str(), &key, &mods);
          // gtk_accelerator_parse leaves key at 0 for text it cannot read; such an entry stays
          // clickable, just without a shortcut.
          if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        }
        // The entry is copied because set_app_menu may replace the menu it came from. The signal
        // connection owns the copy: the lambda below deletes it when the closure is released, as
        // when the item is destroyed.
        auto* click = new MenuClick{shell, e};
        g_signal_connect_data(
            item, "activate", G_CALLBACK(on_menu_activate), click,
            [](gpointer d, GClosure*) { delete static_cast<MenuClick*>(d); }, GConnectFlags{});
        break;
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

}  // namespace

void GtkShell::Impl::build_menu_bar(GtkWindowHandle& win) {
  assert_main_thread();
  if (win.menubar_) gtk_widget_destroy(win.menubar_);
  // A fresh accelerator group so a replaced menu leaves no stale shortcut behind.
  gtk_window_remove_accel_group(win.window_, win.accel_);
  g_object_unref(win.accel_);
  win.accel_ = gtk_accel_group_new();
  gtk_window_add_accel_group(win.window_, win.accel_);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& sub : menu->submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.label.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), build_menu_items(this, win.accel_, sub.children));
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  win.menubar_ = bar;
  gtk_box_pack_start(GTK_BOX(win.box_), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
}

Result<void> GtkShell::Impl::set_app_menu(Menu m, MenuEventHandler handler) {
  assert_main_thread();
  return run_on_main([this, m = std::move(m), handler = std::move(handler)]() mutable -> Result<void> {
    // All top entries are checked before anything is stored, so a refused menu leaves the old
    // menu, handler and bars in place.
    for (const auto& sub : m.submenus)
      if (sub.kind != MenuEntry::Kind::submenu) return Error("A menu bar entry must be a submenu.");
    menu = std::move(m);
    menu_handler = std::move(handler);
    for (auto& [label, w] : windows)
      if (w->window_) build_menu_bar(*w);
    return ok();
  });
}

}  // namespace corvu::shell::gtk
