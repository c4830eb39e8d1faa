#pragma once
// The application menu as data: the program describes it, the shell backend shows it. Kept free
// of any toolkit so the headless shell can record it and tests can walk it.

#include <functional>
#include <string>
#include <vector>

namespace corvu::shell {

class AppHandle;

// Standard entries whose behaviour belongs to the shell itself.
enum class PredefinedItem {
  quit,
  close_window,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  minimize,
  bring_all_to_front,
};

struct MenuEntry {
  enum class Kind { item, predefined, separator, submenu };
  Kind kind = Kind::item;
  std::string id;           // own items: the text id handed to the menu handler
  std::string label;        // empty for a predefined item: the shell's default label
  std::string accelerator;  // "CmdOrCtrl+Shift+F"; empty = none (predefined: the shell's own)
  PredefinedItem predefined = PredefinedItem::quit;
  std::vector<MenuEntry> children;  // submenu entries, in order

  static MenuEntry item(std::string id, std::string label, std::string accelerator = {});
  static MenuEntry standard(PredefinedItem kind, std::string label = {});
  static MenuEntry separator();
  static MenuEntry submenu(std::string label, std::vector<MenuEntry> children);
};

// The menu bar: submenus from left to right.
struct Menu {
  std::vector<MenuEntry> submenus;
};

// Called on the main thread with the id of every activated own entry.
using MenuEventHandler = std::function<void(AppHandle& app, const std::string& id)>;

// The shell's default label for a predefined entry (what a backend shows when the program sets none).
std::string default_label(PredefinedItem kind);
// The shell's own accelerator for a predefined entry, in the same syntax; empty when it has none.
std::string default_accelerator(PredefinedItem kind);

}  // namespace corvu::shell
