/*
 * Sorts toolkit action names into a few kinds by normalising the name and looking it up in one
 * constant table. The table is the only data; there is no state to set up, so calls may come from
 * any thread.
 */
#include "platform/accessibility/action_names.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace corvu::accessibility {
namespace {

// Names are matched whole, so spelling variants such as "click-ancestor" and "click ancestor" each
// need a row. Keep new names in lower case, or they can never match the lowered input. Names are
// unique, so row order does not affect the result.
constexpr ActionNameRow kRows[] = {
    {"click", ActionKind::press, "GTK 3, GTK 4, LibreOffice, Gecko, Chromium"},
    {"press", ActionKind::press, "GTK 3, Qt, Gecko, Chromium"},
    {"activate", ActionKind::press, "GTK 3, GTK 4, Gecko, Chromium"},
    {"jump", ActionKind::press, "Gecko, Chromium (links)"},
    {"click-ancestor", ActionKind::press, "Chromium (text inside a clickable element)"},
    {"click ancestor", ActionKind::press, "Gecko"},
    {"select", ActionKind::press, "Gecko, Chromium (options, radio buttons), LibreOffice"},
    {"switch", ActionKind::press, "Gecko (tabs)"},
    {"toggle", ActionKind::toggle, "GTK 4 (switches), Qt"},
    {"check", ActionKind::toggle, "Gecko, Chromium"},
    {"uncheck", ActionKind::toggle, "Gecko, Chromium"},
    {"cycle", ActionKind::toggle, "Gecko (tri-state check boxes)"},
    {"expand or contract", ActionKind::expand, "GTK 3 (expanders, tree rows)"},
    {"expand", ActionKind::expand, "Gecko, Chromium"},
    {"collapse", ActionKind::expand, "Gecko, Chromium"},
    {"open", ActionKind::expand, "Gecko, Chromium (combo boxes)"},
    {"close", ActionKind::expand, "Gecko, Chromium (combo boxes)"},
    {"toggle popup", ActionKind::expand, "LibreOffice (drop-downs)"},
    {"togglepopup", ActionKind::expand, "LibreOffice"},
    {"showmenu", ActionKind::menu, "Qt"},
    {"show menu", ActionKind::menu, "GTK 3 (menu buttons)"},
    {"showcontextmenu", ActionKind::menu, "Chromium"},
    {"show context menu", ActionKind::menu, "Gecko"},
    {"menu", ActionKind::menu, "GTK 4"},
    {"setfocus", ActionKind::other, "Qt"},
    {"release", ActionKind::other, "GTK 3 (buttons)"},
    {"increase", ActionKind::other, "Qt (sliders, spin boxes)"},
    {"decrease", ActionKind::other, "Qt (sliders, spin boxes)"},
    {"peek", ActionKind::other, "GTK 4 (password entries)"},
    {"clear", ActionKind::other, "GTK 4 (search entries)"},
};

}  // namespace

// " Toggle Popup " is trimmed and lowered to "toggle popup" and yields expand. Inner spaces stay
// as they are.
ActionKind action_kind(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  // Lowered by hand for ASCII only, so the locale has no influence and the bytes of translated
  // UTF-8 names stay untouched.
  std::string lower(name);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto* row =
      std::find_if(std::begin(kRows), std::end(kRows), [&](const ActionNameRow& r) { return r.name == lower; });
  // An unknown, empty or translated name gives the same answer as a row listed as other. Callers
  // use that to tell that a name decides nothing and to ask for the action's own name.
  return row == std::end(kRows) ? ActionKind::other : row->kind;
}

// The span points at static storage, so it stays valid for the whole run.
std::span<const ActionNameRow> action_name_table() { return kRows; }

}  // namespace corvu::accessibility
