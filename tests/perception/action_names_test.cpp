// The one table from the toolkits' action names to what the actions do: each toolkit's own
// names, in its own letter case, land on the kind a press, a toggle or an expansion needs.
#include "platform/accessibility/action_names.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace corvu::accessibility {
namespace {

struct Toolkit {
  const char* name;
  std::vector<std::pair<const char*, ActionKind>> actions;
};

TEST(ActionNames, EveryToolkitsNamesMapToTheirKind) {
  using K = ActionKind;
  const Toolkit toolkits[] = {
      {"GTK 3",
       {{"click", K::press},
        {"press", K::press},
        {"release", K::other},
        {"activate", K::press},
        {"expand or contract", K::expand},
        {"show menu", K::menu}}},
      {"GTK 4",
       {{"click", K::press},
        {"activate", K::press},
        {"toggle", K::toggle},
        {"peek", K::other},
        {"clear", K::other},
        {"menu", K::menu}}},
      {"Qt",
       {{"Press", K::press},
        {"Toggle", K::toggle},
        {"ShowMenu", K::menu},
        {"SetFocus", K::other},
        {"Increase", K::other},
        {"Decrease", K::other}}},
      {"LibreOffice",
       {{"click", K::press}, {"select", K::press}, {"toggle popup", K::expand}, {"togglePopup", K::expand}}},
      {"Gecko",
       {{"press", K::press},
        {"jump", K::press},
        {"check", K::toggle},
        {"uncheck", K::toggle},
        {"cycle", K::toggle},
        {"open", K::expand},
        {"close", K::expand},
        {"expand", K::expand},
        {"collapse", K::expand},
        {"switch", K::press},
        {"click ancestor", K::press}}},
      {"Chromium",
       {{"click", K::press},
        {"press", K::press},
        {"check", K::toggle},
        {"open", K::expand},
        {"click-ancestor", K::press},
        {"showContextMenu", K::menu}}},
  };
  for (const auto& t : toolkits)
    for (const auto& [name, kind] : t.actions) EXPECT_EQ(action_kind(name), kind) << t.name << ": \"" << name << "\"";
}

TEST(ActionNames, CaseAndSpaceDoNotMatterAndUnknownNamesDoNothing) {
  EXPECT_EQ(action_kind("PRESS"), ActionKind::press);
  EXPECT_EQ(action_kind(" Toggle "), ActionKind::toggle);
  EXPECT_EQ(action_kind("showmenu"), ActionKind::menu);
  for (const char* unknown : {"", "drag", "pressed", "Click me", "increment"})
    EXPECT_EQ(action_kind(unknown), ActionKind::other) << unknown;
  // Every row is written in lower case, so the case-blind lookup can find it.
  for (const auto& row : action_name_table())
    for (char c : row.name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << row.name;
}

}  // namespace
}  // namespace corvu::accessibility
