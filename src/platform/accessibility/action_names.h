#pragma once
// What the actions of accessible controls do, whatever each toolkit calls them. GTK 3 and its
// bridge ("click", "press", "activate"), GTK 4 ("click", "activate", "toggle"), Qt ("Press",
// "Toggle", "ShowMenu", "SetFocus"), LibreOffice ("click", "toggle popup"), Gecko ("press",
// "jump", "check", "open", "expand") and Chromium ("click", "check", "open", "click-ancestor")
// name the same few things differently and with different letter case: one table maps every
// name to its kind, compared without case.

#include <cstdint>
#include <span>
#include <string_view>

namespace corvu::accessibility {

enum class ActionKind : std::uint8_t {
  press,   // performs the control's main action (a button's click, a link's jump)
  toggle,  // flips a check box, a switch, a toggle button
  expand,  // opens or closes a menu, a combo box, a tree row, an expander
  menu,    // shows the control's menu
  other,   // anything else (focus, a drag, an entry's Enter, a slider step)
};

struct ActionNameRow {
  std::string_view name;  // lower case
  ActionKind kind;
  std::string_view toolkits;  // who uses the name, for the reader
};

// The kind of one action name, ASCII letter case and surrounding space ignored.
ActionKind action_kind(std::string_view name);

std::span<const ActionNameRow> action_name_table();

}  // namespace corvu::accessibility
