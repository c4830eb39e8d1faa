/*
 * Builds menu entries as plain values and supplies the text and shortcuts of the standard ones.
 * The factories each fill in a fresh MenuEntry and touch no shared state. The two lookup functions
 * stand apart from them, so an empty label or accelerator stays empty in the entry.
 */
#include "platform/shell/menu.h"

namespace corvu::shell {

// Fields not set here keep the struct's defaults. `predefined` therefore reads `quit` even on an
// own item, so look at `kind` before using it.
MenuEntry MenuEntry::item(std::string id, std::string label, std::string accelerator) {
  MenuEntry e;
  e.kind = Kind::item;
  e.id = std::move(id);
  e.label = std::move(label);
  e.accelerator = std::move(accelerator);
  return e;
}

// An empty `label` is stored as it is; `default_label(kind)` gives the text to show in its place.
MenuEntry MenuEntry::standard(PredefinedItem kind, std::string label) {
  MenuEntry e;
  e.kind = Kind::predefined;
  e.predefined = kind;
  e.label = std::move(label);
  return e;
}

MenuEntry MenuEntry::separator() {
  MenuEntry e;
  e.kind = Kind::separator;
  return e;
}

MenuEntry MenuEntry::submenu(std::string label, std::vector<MenuEntry> children) {
  MenuEntry e;
  e.kind = Kind::submenu;
  e.label = std::move(label);
  e.children = std::move(children);
  return e;
}

std::string default_label(PredefinedItem kind) {
  switch (kind) {
    case PredefinedItem::quit:
      return "Quit";
    case PredefinedItem::close_window:
      return "Close Window";
    case PredefinedItem::undo:
      return "Undo";
    case PredefinedItem::redo:
      return "Redo";
    case PredefinedItem::cut:
      // The underscore marks the mnemonic letter in GTK's notation, here the t.
      return "Cu_t";
    case PredefinedItem::copy:
      return "_Copy";
    case PredefinedItem::paste:
      return "_Paste";
    case PredefinedItem::select_all:
      return "Select _All";
    case PredefinedItem::minimize:
      return "_Minimize";
    case PredefinedItem::bring_all_to_front:
      return "Bring All to Front";
  }
  return {};
}

std::string default_accelerator(PredefinedItem kind) {
  switch (kind) {
    case PredefinedItem::close_window:
      return "Alt+F4";
    case PredefinedItem::undo:
      return "CmdOrCtrl+Z";
    case PredefinedItem::redo:
      return "CmdOrCtrl+Y";
    case PredefinedItem::cut:
      return "CmdOrCtrl+X";
    case PredefinedItem::copy:
      return "CmdOrCtrl+C";
    case PredefinedItem::paste:
      return "CmdOrCtrl+V";
    case PredefinedItem::select_all:
      return "CmdOrCtrl+A";
    case PredefinedItem::minimize:
      return "CmdOrCtrl+M";
    case PredefinedItem::quit:
    case PredefinedItem::bring_all_to_front:
      return {};
  }
  return {};
}

}  // namespace corvu::shell
