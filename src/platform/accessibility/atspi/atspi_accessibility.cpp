// AT-SPI 2 backend of the accessibility facility.
// Implements: applications found by process id on the session's accessibility bus, their
// top-level windows matched to the window list by title, then by position; one table from AT-SPI
// roles to control types; patterns from the Action, Selection, Text and EditableText interfaces
// and the EXPANDABLE, EXPANDED, SELECTABLE and EDITABLE states; the password flag from the
// password-text role; actions performed through AT-SPI actions and selections. GTK 4 reports
// every extent relative to its window: those are moved onto the screen by the window's surface.
// Range controls (sliders, progress and level bars, scroll bars) report their current value as
// text through the Value interface.
//
// libatspi is not thread-safe, so one session at a time talks to the bus; a session holds the
// bus for its lifetime (one snapshot or one press). The secure-input test does not use libatspi
// (focus_probe.cpp).
// libatspi ends the process when a call finds no bus, so nothing is called once atspi_init has
// said the bus is missing. An application that stops answering costs each call the bus time-out:
// each application read in a session has a time bound, and one call that runs into the time-out
// marks the application as not answering, so the rest of its walk is skipped.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include <atspi/atspi.h>

#include "platform/accessibility/action_names.h"
#include "platform/accessibility/atspi/atspi_accessibility.h"
#include "platform/accessibility/atspi/bus_calls.h"
#include "platform/accessibility/atspi/focus_probe.h"
#include "platform/glib_handles.h"

namespace corvu::accessibility {
namespace {

// A range control's value as a number: whole numbers without a fraction, others with up to six
// significant digits.
std::optional<std::string> number_text(double current) {
  if (!std::isfinite(current)) return std::nullopt;
  char buf[64];
  if (current == std::trunc(current) && std::fabs(current) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", current);
  else
    std::snprintf(buf, sizeof buf, "%.6g", current);
  return std::string(buf);
}

std::mutex g_bus_mutex;

using Clock = std::chrono::steady_clock;
constexpr int kCallTimeoutMs = 2000;
// A call that took this long ran into the time-out (or nearly): the application is not answering.
constexpr auto kHungCall = std::chrono::milliseconds(kCallTimeoutMs * 3 / 4);
// The whole read of one application in one session: a tree that changes all the time (a task
// manager) is cut here and what was read is answered.
constexpr auto kAppBound = std::chrono::milliseconds(3000);

// How soon a bus that could not be reached is looked for again.
constexpr auto kBusRetry = std::chrono::seconds(1);

// The bus lock, once libatspi has found the bus; the reason it is unusable otherwise. A bus that
// could not be reached is looked for again on a later call: a program started with the session,
// before the accessibility bus answers, would otherwise never read an application.
Result<std::unique_lock<std::mutex>> lock_bus() {
  std::unique_lock lock(g_bus_mutex);
  static bool connected = false;
  static std::optional<Clock::time_point> tried;
  if (!connected) {
    const auto now = Clock::now();
    if (!tried || now - *tried >= kBusRetry) {
      // A start that found no bus still counts as a start, so it is undone before the next.
      if (tried) atspi_exit();
      tried = now;
      // atspi_init answers 1 when it had been initialised already, and 2 when the bus is missing.
      if (atspi_init() != 2) {
        // No grace for applications that started a moment ago: a hung one would cost each call
        // far more than the time-out.
        atspi_set_timeout(kCallTimeoutMs, -1);
        connected = true;
      }
    }
  }
  if (!connected)
    return Error("UI Automation is not available: the accessibility bus could not be reached (0x00000002)");
  return lock;
}

struct ItemTable;

// The time bound of one application's read; shared by every element read from it.
struct AppBudget {
  std::uint32_t pid = 0;
  Clock::time_point deadline = Clock::now() + kAppBound;
  bool hung = false;
  // Its toolkit answers several properties, and every child, in one call (see Toolkit).
  bool answers_in_bulk = false;
  // Its actions are asked by their own names, one index at a time (see Toolkit).
  bool names_by_index = false;
  // The application's list of the objects it holds, where it is read in place of libatspi's copy.
  std::shared_ptr<const ItemTable> items;
  bool spent() const { return hung || Clock::now() >= deadline; }
  // Times one stretch of calls into the application.
  template <class F>
  auto timed(F&& f) {
    const auto start = Clock::now();
    auto out = f();
    if (Clock::now() - start >= kHungCall) hung = true;
    return out;
  }
};

constexpr AtspiCache kCachedFacts =
    static_cast<AtspiCache>(ATSPI_CACHE_PARENT | ATSPI_CACHE_CHILDREN | ATSPI_CACHE_NAME | ATSPI_CACHE_ROLE |
                            ATSPI_CACHE_STATES | ATSPI_CACHE_INTERFACES);

struct RoleRow {
  AtspiRole role;
  const char* control_type;
};

// AT-SPI roles to control-type names; a role that is not listed reads as "Custom".
constexpr RoleRow kRoles[] = {
    {ATSPI_ROLE_PUSH_BUTTON, "Button"},
    {ATSPI_ROLE_TOGGLE_BUTTON, "Button"},
    {ATSPI_ROLE_PUSH_BUTTON_MENU, "Button"},
    {ATSPI_ROLE_CALENDAR, "Calendar"},
    {ATSPI_ROLE_CHECK_BOX, "CheckBox"},
    {ATSPI_ROLE_COMBO_BOX, "ComboBox"},
    {ATSPI_ROLE_TEXT, "Edit"},
    {ATSPI_ROLE_ENTRY, "Edit"},
    {ATSPI_ROLE_PASSWORD_TEXT, "Edit"},
    {ATSPI_ROLE_LINK, "Hyperlink"},
    {ATSPI_ROLE_IMAGE, "Image"},
    {ATSPI_ROLE_ICON, "Image"},
    {ATSPI_ROLE_LIST_ITEM, "ListItem"},
    {ATSPI_ROLE_LIST, "List"},
    {ATSPI_ROLE_LIST_BOX, "List"},
    {ATSPI_ROLE_MENU, "Menu"},
    {ATSPI_ROLE_POPUP_MENU, "Menu"},
    {ATSPI_ROLE_MENU_BAR, "MenuBar"},
    {ATSPI_ROLE_MENU_ITEM, "MenuItem"},
    {ATSPI_ROLE_CHECK_MENU_ITEM, "MenuItem"},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "MenuItem"},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, "MenuItem"},
    {ATSPI_ROLE_PROGRESS_BAR, "ProgressBar"},
    {ATSPI_ROLE_RADIO_BUTTON, "RadioButton"},
    {ATSPI_ROLE_SCROLL_BAR, "ScrollBar"},
    {ATSPI_ROLE_SLIDER, "Slider"},
    {ATSPI_ROLE_SPIN_BUTTON, "Spinner"},
    {ATSPI_ROLE_STATUS_BAR, "StatusBar"},
    {ATSPI_ROLE_PAGE_TAB_LIST, "Tab"},
    {ATSPI_ROLE_PAGE_TAB, "TabItem"},
    {ATSPI_ROLE_LABEL, "Text"},
    {ATSPI_ROLE_STATIC, "Text"},
    {ATSPI_ROLE_CAPTION, "Text"},
    {ATSPI_ROLE_HEADING, "Text"},
    {ATSPI_ROLE_PARAGRAPH, "Text"},
    {ATSPI_ROLE_TOOL_BAR, "ToolBar"},
    {ATSPI_ROLE_TOOL_TIP, "ToolTip"},
    {ATSPI_ROLE_TREE, "Tree"},
    {ATSPI_ROLE_TREE_TABLE, "Tree"},
    {ATSPI_ROLE_TREE_ITEM, "TreeItem"},
    {ATSPI_ROLE_TABLE, "Table"},
    {ATSPI_ROLE_TABLE_CELL, "DataItem"},
    {ATSPI_ROLE_TABLE_ROW, "DataItem"},
    {ATSPI_ROLE_TABLE_COLUMN_HEADER, "HeaderItem"},
    {ATSPI_ROLE_TABLE_ROW_HEADER, "HeaderItem"},
    {ATSPI_ROLE_HEADER, "Header"},
    {ATSPI_ROLE_DOCUMENT_FRAME, "Document"},
    {ATSPI_ROLE_DOCUMENT_WEB, "Document"},
    {ATSPI_ROLE_DOCUMENT_TEXT, "Document"},
    {ATSPI_ROLE_FRAME, "Window"},
    {ATSPI_ROLE_WINDOW, "Window"},
    {ATSPI_ROLE_DIALOG, "Window"},
    {ATSPI_ROLE_ALERT, "Window"},
    {ATSPI_ROLE_FILE_CHOOSER, "Window"},
    {ATSPI_ROLE_COLOR_CHOOSER, "Window"},
    {ATSPI_ROLE_SEPARATOR, "Separator"},
    {ATSPI_ROLE_PANEL, "Pane"},
    {ATSPI_ROLE_FILLER, "Pane"},
    {ATSPI_ROLE_SCROLL_PANE, "Pane"},
    {ATSPI_ROLE_VIEWPORT, "Pane"},
    {ATSPI_ROLE_SPLIT_PANE, "Pane"},
    {ATSPI_ROLE_ROOT_PANE, "Pane"},
    {ATSPI_ROLE_LAYERED_PANE, "Pane"},
    {ATSPI_ROLE_INTERNAL_FRAME, "Pane"},
    {ATSPI_ROLE_EMBEDDED, "Pane"},
    {ATSPI_ROLE_GROUPING, "Group"},
    {ATSPI_ROLE_SECTION, "Group"},
    {ATSPI_ROLE_FORM, "Group"},
};

const char* control_type_of(AtspiRole role) {
  for (const auto& r : kRoles)
    if (r.role == role) return r.control_type;
  return "Custom";
}

// "{message} (0x{code})", the form the callers quote a refused call in.
std::string describe_error(GError* error, const char* fallback) {
  std::string message = error && error->message ? error->message : fallback;
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", error ? static_cast<unsigned>(error->code) : 0u);
  if (message.empty()) return code;
  return message + " (" + code + ")";
}

using GObjectRef = platform::GObjectPtr<void>;

// The interfaces an element implements, as bits; libatspi keeps the list once it has been read.
enum Interface : unsigned {
  kComponent = 1u << 0,
  kAction = 1u << 1,
  kSelection = 1u << 2,
  kText = 1u << 3,
  kEditableText = 1u << 4,
  kValue = 1u << 5,
};

unsigned interfaces_of(AtspiAccessible* a) {
  static constexpr std::pair<const char*, Interface> kNames[] = {{"Component", kComponent},       {"Action", kAction},
                                                                 {"Selection", kSelection},       {"Text", kText},
                                                                 {"EditableText", kEditableText}, {"Value", kValue}};
  GArray* ifaces = atspi_accessible_get_interfaces(a);
  if (!ifaces) return 0;
  unsigned bits = 0;
  for (guint i = 0; i < ifaces->len; ++i) {
    gchar* name = g_array_index(ifaces, gchar*, i);
    for (const auto& [text, bit] : kNames)
      if (g_strcmp0(name, text) == 0) bits |= bit;
    g_free(name);
  }
  g_array_free(ifaces, TRUE);
  return bits;
}

// The action of `names` that performs `action`: the first of the kinds tried for it, in order;
// none when the control offers none of them.
std::optional<std::size_t> pick_action(const std::vector<std::string>& names, Action action) {
  static constexpr ActionKind kForPress[] = {ActionKind::press, ActionKind::toggle, ActionKind::expand,
                                             ActionKind::menu};
  static constexpr ActionKind kForToggle[] = {ActionKind::toggle, ActionKind::press};
  static constexpr ActionKind kForExpand[] = {ActionKind::expand, ActionKind::menu, ActionKind::press};
  std::span<const ActionKind> order = kForPress;
  if (action == Action::toggle) order = kForToggle;
  if (action == Action::expand || action == Action::collapse) order = kForExpand;
  for (const auto kind : order)
    for (std::size_t i = 0; i < names.size(); ++i)
      if (action_kind(names[i]) == kind) return i;
  return std::nullopt;
}

// Whether any of `names` says what it does. The list call answers each action's localized name,
// which LibreOffice leaves empty and other languages translate; where none is known, each
// action's own name is asked for.
bool names_decide(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& a) { return action_kind(a) != ActionKind::other; });
}

// What the application's toolkit is known to do.
struct Toolkit {
  // Its extents are relative to the window whatever coordinates are asked for: GTK 4.
  bool window_relative = false;
  // It answers through the ATK bridge (GTK 3, LibreOffice's GTK 3 build, Gecko), which answers
  // Properties.GetAll and Accessible.GetChildren. Others are asked one property and one child at
  // a time: GTK 4 answers no GetAll, and a Qt 5 application ends on one.
  bool atk_bridge = false;
  // Its list of actions says nothing but how many there are (Gecko answers ";;" for every name),
  // so each action's own name is asked by its index straight away, up to the first empty one,
  // which is past the last (so on every object of Firefox's tree).
  bool names_by_index = false;
  // libatspi's copy of its tree outlives a page it has left: after a navigation the new document
  // never joins the copy, so a reader that keeps running describes the old page's place, empty,
  // for good (Gecko). Its tree is read from its own list of the objects it holds, asked on each
  // read (see ItemTable), and what that list lacks is asked of it.
  bool copy_goes_stale = false;
};

Toolkit toolkit_of(AtspiAccessible* app) {
  Toolkit t;
  platform::GErrorSlot err;
  gchar* name = atspi_accessible_get_toolkit_name(app, err.out());
  const bool gtk = !err && name && g_ascii_strcasecmp(name, "GTK") == 0;
  const bool gecko = !err && name && g_ascii_strcasecmp(name, "Gecko") == 0;
  g_free(name);
  err.clear();
  if (gecko) t.atk_bridge = t.names_by_index = t.copy_goes_stale = true;
  if (!gtk) return t;
  gchar* version = atspi_accessible_get_toolkit_version(app, err.out());
  const int major = !err && version ? std::atoi(version) : 0;
  g_free(version);
  t.window_relative = major >= 4;
  t.atk_bridge = major == 3;
  return t;
}

// ---- the tree, read in rounds of calls sent together ----

constexpr const char* kAccessibleIface = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kValueIface = "org.a11y.atspi.Value";

bool has_state(std::uint64_t states, AtspiStateType s) { return (states >> static_cast<unsigned>(s)) & 1u; }

unsigned interfaces_named(const std::vector<std::string>& names) {
  static constexpr std::pair<const char*, Interface> kNames[] = {{"Component", kComponent},       {"Action", kAction},
                                                                 {"Selection", kSelection},       {"Text", kText},
                                                                 {"EditableText", kEditableText}, {"Value", kValue}};
  unsigned bits = 0;
  for (std::string_view name : names) {
    // The bus gives "org.a11y.atspi.Component", libatspi "Component".
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    for (const auto& [text, bit] : kNames)
      if (name == text) bits |= bit;
  }
  return bits;
}

constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

// The application's own list of the objects it holds (its cache interface), asked once per read:
// each object's facts as they are at that moment, where libatspi's copy can go stale (see
// Toolkit). An object the list lacks (one made since the application's list last took objects in:
// Gecko's page after a navigation) is asked of the application.
struct ItemTable {
  struct Facts {
    AtspiRole role = ATSPI_ROLE_INVALID;
    std::string name;
    std::uint64_t states = 0;
    unsigned interfaces = 0;
    std::int32_t child_count = -1;
  };
  std::string bus_name;
  std::unordered_map<std::string, Facts> facts;
  // The children of each listed object whose every child is listed too, in order. An object two of
  // whose listed children claim the same place, or with a place no listed child claims, is not in
  // it: the list keeps objects the application has replaced (Writer's document, Gecko's page left
  // behind), and its children are asked of the application.
  std::unordered_map<std::string, std::vector<std::string>> children;
};

std::shared_ptr<ItemTable> item_table(std::string bus_name, const std::vector<bus::CacheItem>& items) {
  auto t = std::make_shared<ItemTable>();
  t->bus_name = std::move(bus_name);
  std::unordered_map<std::string, std::vector<const bus::CacheItem*>> placed;
  for (const auto& item : items) {
    t->facts[item.path] = {static_cast<AtspiRole>(item.role), item.name, item.states, interfaces_named(item.interfaces),
                           item.child_count};
    if (item.index >= 0 && item.parent_name == t->bus_name) placed[item.parent_path].push_back(&item);
  }
  for (const auto& [path, f] : t->facts) {
    if (f.child_count < 0) continue;
    std::vector<std::string> kids(static_cast<std::size_t>(f.child_count));
    bool whole = true;
    if (const auto it = placed.find(path); it != placed.end())
      for (const auto* item : it->second) {
        const auto at = static_cast<std::size_t>(item->index);
        if (at >= kids.size() || !kids[at].empty()) {
          whole = false;
          break;
        }
        kids[at] = item->path;
      }
    whole = whole && std::none_of(kids.begin(), kids.end(), [](const std::string& k) { return k.empty(); });
    if (whole) t->children.emplace(path, std::move(kids));
  }
  return t;
}

// What is known of one object. Its facts come from the application's list of the objects it holds
// or from libatspi's copy of the application's tree when they hold them (no call of its own), else
// from the application; the rest is always asked of it.
struct Node {
  bus::ObjectRef ref;
  GObjectRef cached;                // libatspi's object, when it holds the role, name, states and interfaces
  AtspiApplication* app = nullptr;  // libatspi's record of the application, for its objects
  bool facts_read = false;
  bool details_read = false;
  std::optional<AtspiRole> role;
  std::optional<std::string> name;
  std::optional<std::uint64_t> states;
  unsigned interfaces = 0;
  std::int32_t child_count = -1;  // unknown
  std::vector<std::string> actions;
  std::optional<std::string> text;
  std::optional<std::string> range_value;
  ElementFacts facts;
  bool bounds_read = false;
  std::optional<ElementBounds> bounds;
  // The children read so far: the first ones, or all of them (`all_children`).
  bool children_read = false;
  bool all_children = false;
  std::vector<std::shared_ptr<Node>> children;

  bool hidden() const {
    return states && (!has_state(*states, ATSPI_STATE_SHOWING) || !has_state(*states, ATSPI_STATE_VISIBLE));
  }
};

std::optional<ElementBounds> bounds_of(const std::array<std::int32_t, 4>& r) {
  if (r[2] > 0 && r[3] > 0 && r[0] > INT32_MIN / 2 && r[1] > INT32_MIN / 2)
    return ElementBounds{r[0], r[1], r[0] + r[2], r[1] + r[3]};
  return std::nullopt;
}

std::shared_ptr<Node> node_of(AtspiAccessible* a) {
  auto n = std::make_shared<Node>();
  n->cached.reset(g_object_ref(a));
  AtspiObject* o = ATSPI_OBJECT(a);
  n->app = o->app;
  if (o->app)
    n->ref = bus::ObjectRef{o->app->bus ? o->app->bus : atspi_get_a11y_bus(), o->app->bus_name ? o->app->bus_name : "",
                            o->path ? o->path : ""};
  return n;
}

// A child named by the application: libatspi's object for it when it has one.
std::shared_ptr<Node> node_at(const Node& parent, bus::ObjectRef ref) {
  if (parent.app && ref.name == parent.ref.name && parent.app->hash)
    if (auto* known = static_cast<AtspiAccessible*>(g_hash_table_lookup(parent.app->hash, ref.path.c_str())))
      return node_of(known);
  auto n = std::make_shared<Node>();
  n->ref = std::move(ref);
  n->ref.connection = n->ref.name == parent.ref.name ? parent.ref.connection : atspi_get_a11y_bus();
  if (n->ref.name == parent.ref.name) n->app = parent.app;
  return n;
}

// A child that the application's list names, on its parent's connection.
std::shared_ptr<Node> node_in(const Node& parent, const std::string& path) {
  auto n = std::make_shared<Node>();
  n->ref = bus::ObjectRef{parent.ref.connection, parent.ref.name, path};
  return n;
}

// The facts of a node that the application's list holds; false when it holds them not.
bool read_item_facts(Node& n, const ItemTable* items) {
  if (!items || n.ref.name != items->bus_name) return false;
  const auto it = items->facts.find(n.ref.path);
  if (it == items->facts.end()) return false;
  const auto& f = it->second;
  n.role = f.role;
  n.name = f.name;
  n.states = f.states;
  n.interfaces = f.interfaces;
  n.child_count = f.child_count;
  n.facts_read = true;
  return true;
}

// The children of a node when the application's list holds every one of them.
const std::vector<std::string>* item_children(const Node& n, const ItemTable* items) {
  if (!items || n.ref.name != items->bus_name) return nullptr;
  const auto it = items->children.find(n.ref.path);
  return it == items->children.end() ? nullptr : &it->second;
}

bool holds(AtspiAccessible* a, unsigned what) {
  if ((a->cached_properties & what) != what) return false;
  // libatspi asks again of objects that say they are transient.
  return !(a->states && atspi_state_set_contains(a->states, ATSPI_STATE_TRANSIENT));
}

constexpr unsigned kFactsCached = ATSPI_CACHE_ROLE | ATSPI_CACHE_NAME | ATSPI_CACHE_STATES | ATSPI_CACHE_INTERFACES;

// The facts of a node libatspi holds, read from its copy; false when it holds them not.
bool read_cached_facts(Node& n) {
  auto* a = static_cast<AtspiAccessible*>(n.cached.get());
  if (!a || !holds(a, kFactsCached)) return false;
  platform::GErrorSlot err;
  const AtspiRole role = atspi_accessible_get_role(a, err.out());
  if (!err) n.role = role;
  err.clear();
  gchar* name = atspi_accessible_get_name(a, err.out());
  if (!err && name) n.name = name;
  g_free(name);
  err.clear();
  if (a->states) {
    std::uint64_t bits = 0;
    if (GArray* list = atspi_state_set_get_states(a->states)) {
      for (guint i = 0; i < list->len; ++i) {
        const auto s = static_cast<unsigned>(g_array_index(list, AtspiStateType, i));
        if (s < 64) bits |= std::uint64_t{1} << s;
      }
      g_array_free(list, TRUE);
    }
    n.states = bits;
  }
  n.interfaces = interfaces_of(a);
  if (holds(a, ATSPI_CACHE_CHILDREN)) {
    const gint count = atspi_accessible_get_child_count(a, err.out());
    if (!err) n.child_count = count;
  }
  n.facts_read = true;
  return true;
}

// Control types, patterns and values from what was read (see the file's head).
void settle_facts(Node& n, AppBudget& budget) {
  ElementFacts& f = n.facts;
  const AtspiRole role = n.role.value_or(ATSPI_ROLE_INVALID);
  if (n.role) {
    f.control_type = control_type_of(role);
    f.is_password = role == ATSPI_ROLE_PASSWORD_TEXT;
    if (*f.is_password) note_password_field(budget.pid);
  }
  f.name = n.name;
  const std::uint64_t states = n.states.value_or(0);
  const bool expandable = has_state(states, ATSPI_STATE_EXPANDABLE);
  const bool selectable = has_state(states, ATSPI_STATE_SELECTABLE);
  const bool editable = has_state(states, ATSPI_STATE_EDITABLE);
  f.hidden = n.hidden();
  const bool toggles = role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
                       (role == ATSPI_ROLE_TOGGLE_BUTTON && !expandable);
  const bool selects = role == ATSPI_ROLE_RADIO_BUTTON || role == ATSPI_ROLE_RADIO_MENU_ITEM ||
                       role == ATSPI_ROLE_PAGE_TAB ||
                       (selectable && (role == ATSPI_ROLE_LIST_ITEM || role == ATSPI_ROLE_TREE_ITEM ||
                                       role == ATSPI_ROLE_TABLE_CELL || role == ATSPI_ROLE_TABLE_ROW));
  const bool text_field = role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT ||
                          role == ATSPI_ROLE_SPIN_BUTTON;
  const bool plain = !toggles && !selects && !expandable && !text_field && (n.interfaces & kAction);
  auto offers = [&](auto&& kind_matches) {
    return std::any_of(n.actions.begin(), n.actions.end(),
                       [&](const std::string& a) { return kind_matches(action_kind(a)); });
  };
  const bool has_action =
      plain && offers([](ActionKind k) { return k == ActionKind::press || k == ActionKind::toggle; });
  const bool opens_menu =
      plain && !has_action && offers([](ActionKind k) { return k == ActionKind::expand || k == ActionKind::menu; });
  f.expand_collapse = expandable || opens_menu;
  f.toggle = toggles;
  f.selection_item = selects;
  f.invoke = has_action && !toggles && !selects && !expandable && !text_field;
  if ((n.interfaces & kEditableText) || (text_field && (n.interfaces & kText))) {
    f.value_pattern = true;
    f.value_read_only = !editable;
    if (role != ATSPI_ROLE_PASSWORD_TEXT) f.value = n.text;
  } else if (n.interfaces & kValue) {
    f.value_pattern = true;
    // Indicators show a value the user cannot set; a disabled control cannot be set either.
    f.value_read_only = role == ATSPI_ROLE_PROGRESS_BAR || role == ATSPI_ROLE_LEVEL_BAR ||
                        !has_state(states, ATSPI_STATE_SENSITIVE) || !has_state(states, ATSPI_STATE_ENABLED);
    f.value = n.range_value;
  }
}

bool closed_menu_part(const Node& n) {
  const char* type = n.role ? control_type_of(*n.role) : "";
  return std::strcmp(type, "Menu") == 0 || std::strcmp(type, "MenuItem") == 0 || std::strcmp(type, "Separator") == 0;
}

// Which further answers settle_facts needs of a node whose facts are in.
struct DetailsWanted {
  bool actions = false, text = false, value = false, extents = false;
};

DetailsWanted details_wanted(const Node& n) {
  const AtspiRole role = n.role.value_or(ATSPI_ROLE_INVALID);
  const std::uint64_t states = n.states.value_or(0);
  const bool expandable = has_state(states, ATSPI_STATE_EXPANDABLE);
  const bool text_field = role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT ||
                          role == ATSPI_ROLE_SPIN_BUTTON;
  const bool fixed_kind =
      role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_CHECK_MENU_ITEM || role == ATSPI_ROLE_TOGGLE_BUTTON ||
      role == ATSPI_ROLE_RADIO_BUTTON || role == ATSPI_ROLE_RADIO_MENU_ITEM || role == ATSPI_ROLE_PAGE_TAB ||
      (has_state(states, ATSPI_STATE_SELECTABLE) && (role == ATSPI_ROLE_LIST_ITEM || role == ATSPI_ROLE_TREE_ITEM ||
                                                     role == ATSPI_ROLE_TABLE_CELL || role == ATSPI_ROLE_TABLE_ROW));
  DetailsWanted w;
  // A toggle button that expands is no toggle: its actions decide nothing either (expandable).
  w.actions = (n.interfaces & kAction) && !expandable && !text_field && !fixed_kind;
  const bool text_value = (n.interfaces & kEditableText) || (text_field && (n.interfaces & kText));
  w.text = text_value && role != ATSPI_ROLE_PASSWORD_TEXT;
  w.value = !text_value && (n.interfaces & kValue);
  // Every element the walk lists is placed (what is scrolled out of view too); a closed menu's
  // items, which it passes over, are asked when needed.
  w.extents = (n.interfaces & kComponent) && !(n.hidden() && closed_menu_part(n));
  return w;
}

// Reads the facts (and extents) of `start` and, with `child_room` above 0, their subtrees
// breadth first, up to that many objects in all. The calls flow without pause: what libatspi holds
// is read as the walk goes, each object's calls are queued as soon as what they depend on is in
// (its facts, its number of children), and the application works on the queue meanwhile.
class TreeRead {
 public:
  TreeRead(const std::vector<Node*>& start, std::size_t child_room, AppBudget& budget)
      : start_(start), child_room_(child_room), budget_(budget), calls_(kCallTimeoutMs) {
    for (Node* n : start) ready_.push_back(n);
  }

  void run() {
    while (!budget_.spent()) {
      // Keep a window's worth queued ahead of the application, then take in the next answer.
      while (!ready_.empty() && pending_calls() < kAhead) {
        Node* n = ready_.front();
        ready_.pop_front();
        visit(*n);
      }
      auto answer = calls_.next();
      if (!answer) {
        if (ready_.empty()) break;
        continue;
      }
      take(*answer);
      if (calls_.hung()) budget_.hung = true;
    }
    calls_.stop_sending();
    while (auto answer = calls_.next()) take(*answer);
    if (calls_.hung()) budget_.hung = true;
  }

 private:
  enum class Want : std::uint8_t {
    role,
    states,
    interfaces,
    name,
    child_count,
    all_accessible,  // the Accessible's properties at once: its name and number of children
    count_only,
    actions,
    action_name,  // one action's own name, by its index
    action_at,    // the same, where no list came first: an empty one is past the last
    text,
    value_text,
    value,
    all_value,  // the Value's properties at once: its text and its number
    extents,
    child,
    all_children
  };
  enum class Stage : std::uint8_t { facts, details, count, children };
  struct Slot {
    Node* node;
    Want want;
    std::size_t index = 0;
  };
  // Calls still to come back per object and stage; the stage goes on when they are all in.
  struct Waiting {
    unsigned facts = 0, details = 0, count = 0, children = 0;
    unsigned& of(Stage stage) {
      switch (stage) {
        case Stage::facts:
          return facts;
        case Stage::count:
          return count;
        case Stage::children:
          return children;
        case Stage::details:
          break;
      }
      return details;
    }
  };
  static constexpr std::size_t kAhead = 256;
  // Actions asked by index, at the most: a toolkit that named one at every index would not end.
  static constexpr std::size_t kMostActions = 16;

  std::size_t pending_calls() const { return slots_.size() - answered_; }

  static Stage stage_of(Want want) {
    switch (want) {
      case Want::role:
      case Want::states:
      case Want::interfaces:
      case Want::name:
      case Want::child_count:
      case Want::all_accessible:
        return Stage::facts;
      case Want::count_only:
        return Stage::count;
      case Want::child:
      case Want::all_children:
        return Stage::children;
      default:
        return Stage::details;
    }
  }

  DBusMessage* add(Node* n, Want want, const char* iface, const char* method, std::size_t index = 0) {
    slots_.push_back({n, want, index});
    ++waiting_[n].of(stage_of(want));
    return calls_.message(calls_.add(n->ref, iface, method));
  }

  DBusMessage* add_property(Node* n, Want want, const char* iface, const char* property) {
    DBusMessage* m = add(n, want, kProperties, "Get");
    dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
    return m;
  }

  DBusMessage* add_all(Node* n, Want want, const char* iface) {
    DBusMessage* m = add(n, want, kProperties, "GetAll");
    dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_INVALID);
    return m;
  }

  // One property at a time, for an application that answers no GetAll.
  void add_accessible_properties(Node& n) {
    add_property(&n, Want::name, kAccessibleIface, "Name");
    add_property(&n, Want::child_count, kAccessibleIface, "ChildCount");
  }
  void add_value_properties(Node& n) {
    add_property(&n, Want::value_text, kValueIface, "Text");
    add_property(&n, Want::value, kValueIface, "CurrentValue");
  }

  // Takes an object as far as it goes without waiting: its facts, its details, its children.
  void visit(Node& n) {
    if (!n.facts_read && !read_item_facts(n, budget_.items.get()) && !read_cached_facts(n)) {
      add(&n, Want::role, kAccessibleIface, "GetRole");
      add(&n, Want::states, kAccessibleIface, "GetState");
      add(&n, Want::interfaces, kAccessibleIface, "GetInterfaces");
      if (budget_.answers_in_bulk)
        add_all(&n, Want::all_accessible, kAccessibleIface);
      else
        add_accessible_properties(n);
      n.facts_read = true;
      return;  // on with it once the facts are in
    }
    if (!n.details_read) {
      n.details_read = true;
      const auto w = details_wanted(n);
      if (w.actions && budget_.names_by_index)
        add_action_at(n, 0);
      else if (w.actions)
        add(&n, Want::actions, "org.a11y.atspi.Action", "GetActions");
      if (w.text) {
        dbus_int32_t from = 0, to = -1;
        dbus_message_append_args(add(&n, Want::text, "org.a11y.atspi.Text", "GetText"), DBUS_TYPE_INT32, &from,
                                 DBUS_TYPE_INT32, &to, DBUS_TYPE_INVALID);
      }
      if (w.value) {
        if (budget_.answers_in_bulk)
          add_all(&n, Want::all_value, kValueIface);
        else
          add_value_properties(n);
      }
      if (w.extents) {
        n.bounds_read = true;
        dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
        dbus_message_append_args(add(&n, Want::extents, "org.a11y.atspi.Component", "GetExtents"), DBUS_TYPE_UINT32,
                                 &screen, DBUS_TYPE_INVALID);
      }
      if (!waiting_[&n].details) settle_facts(n, budget_);
    }
    visit_children(n);
  }

  void visit_children(Node& n) {
    if (n.child_count == 0 && !n.children_read) {
      n.children_read = n.all_children = true;
      return;
    }
    if (child_room_ == 0 || n.children_read) return;
    // A closed menu's items are read only when asked for: the walk passes them over.
    if (n.hidden() && closed_menu_part(n) && std::find(start_.begin(), start_.end(), &n) == start_.end()) return;
    if (const auto* kids = item_children(n, budget_.items.get())) {
      // The application's list holds the children: no call.
      n.children_read = true;
      const std::size_t take = std::min(kids->size(), child_room_);
      child_room_ -= take;
      for (std::size_t i = 0; i < take; ++i) {
        n.children.push_back(node_in(n, (*kids)[i]));
        ready_.push_back(n.children.back().get());
      }
      n.all_children = take == kids->size();
      return;
    }
    auto* a = static_cast<AtspiAccessible*>(n.cached.get());
    if (a && holds(a, ATSPI_CACHE_CHILDREN)) {
      // libatspi holds the children: no call.
      n.children_read = true;
      platform::GErrorSlot err;
      const gint count = atspi_accessible_get_child_count(a, err.out());
      const std::size_t take =
          err ? 0 : std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), child_room_);
      child_room_ -= take;
      for (std::size_t i = 0; i < take; ++i) {
        err.clear();
        AtspiAccessible* c = atspi_accessible_get_child_at_index(a, static_cast<gint>(i), err.out());
        if (err || !c) break;
        n.children.push_back(node_of(c));
        g_object_unref(c);
        ready_.push_back(n.children.back().get());
      }
      n.all_children = n.children.size() == static_cast<std::size_t>(std::max(count, 0));
      return;
    }
    if (n.child_count < 0) {
      // libatspi holds the facts but not the children (an application that manages its
      // descendants): their number first.
      add_property(&n, Want::count_only, kAccessibleIface, "ChildCount");
      return;
    }
    n.children_read = true;
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n.child_count), child_room_);
    child_room_ -= take;
    n.children.assign(take, nullptr);
    n.all_children = take == static_cast<std::size_t>(n.child_count);
    // Every child wanted: one call names them all. A list cut short (thousands of rows) is asked
    // child by child, as far as the walk will look.
    if (n.all_children && budget_.answers_in_bulk)
      add(&n, Want::all_children, kAccessibleIface, "GetChildren");
    else
      add_children_by_index(n);
  }

  void add_action_at(Node& n, std::size_t index) {
    const auto at = static_cast<dbus_int32_t>(index);
    dbus_message_append_args(add(&n, Want::action_at, "org.a11y.atspi.Action", "GetName", index), DBUS_TYPE_INT32, &at,
                             DBUS_TYPE_INVALID);
  }

  void add_children_by_index(Node& n) {
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      const auto at = static_cast<dbus_int32_t>(i);
      dbus_message_append_args(add(&n, Want::child, kAccessibleIface, "GetChildAtIndex", i), DBUS_TYPE_INT32, &at,
                               DBUS_TYPE_INVALID);
    }
  }

  // Every child asked for is in: one the application did not name ends the list there.
  void children_in(Node& n) {
    auto gap = std::find(n.children.begin(), n.children.end(), nullptr);
    if (gap != n.children.end()) {
      n.children.erase(gap, n.children.end());
      n.all_children = false;
    }
    for (const auto& c : n.children) ready_.push_back(c.get());
  }

  void take(const bus::Stream::Answer& answer) {
    ++answered_;
    const Slot slot = slots_[answer.token];
    Node& n = *slot.node;
    DBusMessage* r = answer.reply;
    switch (slot.want) {
      case Want::role:
        if (const auto v = bus::read_uint32(r)) n.role = static_cast<AtspiRole>(*v);
        break;
      case Want::states:
        n.states = bus::read_states(r);
        break;
      case Want::interfaces:
        if (const auto v = bus::read_strings(r)) n.interfaces = interfaces_named(*v);
        break;
      case Want::name:
        n.name = bus::read_variant_string(r);
        break;
      case Want::child_count:
      case Want::count_only:
        n.child_count = bus::read_variant_int32(r).value_or(0);
        break;
      case Want::actions:
        if (const auto v = bus::read_action_names(r)) {
          n.actions = *v;
          if (!names_decide(n.actions))
            for (std::size_t i = 0; i < n.actions.size(); ++i) {
              const auto at = static_cast<dbus_int32_t>(i);
              dbus_message_append_args(add(&n, Want::action_name, "org.a11y.atspi.Action", "GetName", i),
                                       DBUS_TYPE_INT32, &at, DBUS_TYPE_INVALID);
            }
        }
        break;
      case Want::action_name:
        if (auto name = bus::read_string(r); name && slot.index < n.actions.size())
          n.actions[slot.index] = std::move(*name);
        break;
      case Want::action_at:
        if (auto name = bus::read_string(r); name && !name->empty()) {
          const auto kind = action_kind(*name);
          n.actions.push_back(std::move(*name));
          // A press or a toggle settles what the element offers (see settle_facts); any other
          // kind, the next one is asked.
          if (kind != ActionKind::press && kind != ActionKind::toggle && slot.index + 1 < kMostActions)
            add_action_at(n, slot.index + 1);
        }
        break;
      case Want::text:
        n.text = bus::read_string(r);
        break;
      case Want::value_text:
        // The control's own text for its value where it gives one ("35 %"), else the number.
        if (auto t = bus::read_variant_string(r); t && !t->empty()) n.range_value = std::move(t);
        break;
      case Want::value:
        if (const auto current = bus::read_variant_number(r); current && !n.range_value)
          n.range_value = number_text(*current);
        break;
      case Want::all_accessible:
        if (const auto p = bus::read_properties(r)) {
          n.name = p->name;
          n.child_count = p->child_count.value_or(0);
        } else {
          add_accessible_properties(n);  // asked one by one, in the same stage
        }
        break;
      case Want::all_value:
        if (const auto p = bus::read_properties(r)) {
          if (p->text && !p->text->empty())
            n.range_value = p->text;
          else if (p->current_value)
            n.range_value = number_text(*p->current_value);
        } else {
          add_value_properties(n);
        }
        break;
      case Want::extents:
        if (const auto rect = bus::read_rect(r)) n.bounds = bounds_of(*rect);
        break;
      case Want::child:
        if (auto ref = bus::read_object(r)) n.children[slot.index] = node_at(n, std::move(*ref));
        break;
      case Want::all_children:
        if (auto refs = bus::read_objects(r)) {
          for (std::size_t i = 0; i < n.children.size() && i < refs->size(); ++i)
            if (!(*refs)[i].path.empty()) n.children[i] = node_at(n, std::move((*refs)[i]));
        } else {
          add_children_by_index(n);  // one by one, in the same stage
        }
        break;
    }
    if (--waiting_[&n].of(stage_of(slot.want)) > 0) return;
    switch (stage_of(slot.want)) {
      case Stage::facts:
        ready_.push_front(&n);  // its details and children next
        break;
      case Stage::count:
        visit_children(n);
        break;
      case Stage::children:
        children_in(n);
        break;
      case Stage::details:
        settle_facts(n, budget_);
    }
  }

  const std::vector<Node*>& start_;
  std::size_t child_room_;
  AppBudget& budget_;
  bus::Stream calls_;
  std::deque<Node*> ready_;
  std::vector<Slot> slots_;
  std::size_t answered_ = 0;
  std::unordered_map<Node*, Waiting> waiting_;
};

void read_nodes(const std::vector<Node*>& start, std::size_t child_room, AppBudget& budget) {
  TreeRead(start, child_room, budget).run();
}

// A call's refusal in the form the callers quote.
std::string refusal(const std::string& message, const char* fallback) {
  return (message.empty() ? std::string(fallback) : message) + " (0x00000000)";
}

// One call, awaited, within the time-out.
struct OneCall : bus::OneCall {
  OneCall(const bus::ObjectRef& to, const char* iface, const char* method)
      : bus::OneCall(to, iface, method, kCallTimeoutMs) {}
};

class AtspiElement final : public Element {
 public:
  AtspiElement(std::shared_ptr<Node> node, std::shared_ptr<Node> parent, std::shared_ptr<AppBudget> budget,
               ScreenOffset offset = {})
      : node_(std::move(node)), parent_(std::move(parent)), budget_(std::move(budget)), offset_(offset) {}

  // Sets where this window's (and its descendants') window-relative extents start on screen.
  void relocate(ScreenOffset offset) { offset_ = offset; }

  const ElementFacts& facts() const override { return node_->facts; }

  std::optional<ElementBounds> bounds() override {
    const auto raw = raw_bounds();
    if (!raw || offset_ == ScreenOffset{}) return raw;
    return moved(*raw, offset_);
  }

  // The extents as the toolkit reports them, before any move to the screen.
  std::optional<ElementBounds> raw_bounds() {
    Node& n = *node_;
    if (n.bounds_read) return n.bounds;
    n.bounds_read = true;
    if (!(n.interfaces & kComponent) || budget_->spent()) return n.bounds;
    OneCall extents(n.ref, "org.a11y.atspi.Component", "GetExtents");
    dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
    dbus_message_append_args(extents.message, DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
    if (const auto rect = budget_->timed([&] { return bus::read_rect(extents.run()); })) n.bounds = bounds_of(*rect);
    return n.bounds;
  }

  std::vector<std::unique_ptr<Element>> children(std::size_t at_most) override {
    std::vector<std::unique_ptr<Element>> out;
    if (budget_->spent()) return out;
    Node& n = *node_;
    if (!n.children_read || (!n.all_children && n.children.size() < at_most)) {
      n.children_read = false;
      n.all_children = false;
      n.children.clear();
      // The subtree as far as the reader may look, read level by level.
      read_nodes({&n}, at_most, *budget_);
    }
    for (std::size_t i = 0; i < n.children.size() && i < at_most; ++i)
      out.push_back(std::make_unique<AtspiElement>(n.children[i], node_, budget_, offset_));
    return out;
  }

  std::optional<std::vector<std::unique_ptr<Element>>> children_at_hand() override {
    const Node& n = *node_;
    if (!n.children_read || !n.all_children || budget_->spent()) return std::nullopt;
    std::vector<std::unique_ptr<Element>> out;
    for (const auto& c : n.children) out.push_back(std::make_unique<AtspiElement>(c, node_, budget_, offset_));
    return out;
  }

  Result<void> perform(Action action) override {
    Node& n = *node_;
    if (action == Action::select && parent_ && (parent_->interfaces & kSelection)) {
      OneCall index(n.ref, kAccessibleIface, "GetIndexInParent");
      const auto at = bus::read_int32(index.run());
      if (!at) return Error(refusal(index.error, "the selection was refused"));
      OneCall select(parent_->ref, "org.a11y.atspi.Selection", "SelectChild");
      dbus_int32_t i = *at;
      dbus_message_append_args(select.message, DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID);
      if (bus::read_bool(select.run()).value_or(false)) return ok();
      return Error(refusal(select.error, "the selection was refused"));
    }
    if (action == Action::expand || action == Action::collapse) {
      // Asked afresh: a click a moment ago may have changed it.
      OneCall state(n.ref, kAccessibleIface, "GetState");
      const bool expanded = has_state(bus::read_states(state.run()).value_or(0), ATSPI_STATE_EXPANDED);
      if (expanded == (action == Action::expand)) return ok();  // already so
    }
    if (!(n.interfaces & kAction)) return Error(describe_error(nullptr, "the control offers no action"));
    OneCall list(n.ref, "org.a11y.atspi.Action", "GetActions");
    auto names = bus::read_action_names(list.run()).value_or(std::vector<std::string>{});
    if (!names_decide(names))
      for (std::size_t i = 0; i < names.size(); ++i) {
        OneCall own(n.ref, "org.a11y.atspi.Action", "GetName");
        const auto at = static_cast<dbus_int32_t>(i);
        dbus_message_append_args(own.message, DBUS_TYPE_INT32, &at, DBUS_TYPE_INVALID);
        if (auto name = bus::read_string(own.run())) names[i] = std::move(*name);
      }
    std::optional<std::size_t> index = pick_action(names, action);
    if (!index && !names.empty()) index = 0;
    if (!index) return Error(describe_error(nullptr, "the control offers no action"));
    OneCall act(n.ref, "org.a11y.atspi.Action", "DoAction");
    dbus_int32_t i = static_cast<dbus_int32_t>(*index);
    dbus_message_append_args(act.message, DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID);
    if (bus::read_bool(act.run()).value_or(false)) return ok();
    return Error(refusal(act.error, "the action was refused"));
  }

 private:
  std::shared_ptr<Node> node_;
  std::shared_ptr<Node> parent_;
  std::shared_ptr<AppBudget> budget_;
  // Added to the toolkit's extents: they are relative to the window (see window_relative_offset).
  ScreenOffset offset_;
};

// The windows of an application whose tree libatspi's copy does not keep (see Toolkit), from its
// own list of the objects it holds, which the read then goes on with (see ItemTable). A window
// the list lacks is asked of the application with the others. None when the application answers
// no such list (or one of another form).
std::optional<std::vector<std::shared_ptr<Node>>> frames_from_items(AtspiAccessible* app, AppBudget& budget) {
  auto root = node_of(app);
  root->cached.reset();
  root->app = nullptr;
  root->ref.path = kRootPath;
  OneCall list(bus::ObjectRef{root->ref.connection, root->ref.name, "/org/a11y/atspi/cache"}, "org.a11y.atspi.Cache",
               "GetItems");
  const auto items = bus::read_cache_items(list.run());
  if (!items) return std::nullopt;
  budget.items = item_table(root->ref.name, *items);
  std::vector<std::shared_ptr<Node>> out;
  if (const auto* kids = item_children(*root, budget.items.get())) {
    for (const auto& path : *kids) out.push_back(node_in(*root, path));
    return out;
  }
  OneCall children(root->ref, kAccessibleIface, "GetChildren");
  for (auto& ref : bus::read_objects(children.run()).value_or(std::vector<bus::ObjectRef>{}))
    if (!ref.path.empty()) out.push_back(node_at(*root, std::move(ref)));
  return out;
}

class AtspiSession final : public Session {
 public:
  explicit AtspiSession(std::unique_lock<std::mutex> bus) : bus_(std::move(bus)) {}

  std::vector<std::unique_ptr<Element>> windows_of(std::uint32_t pid, const std::vector<WindowRef>& windows) override {
    std::vector<std::unique_ptr<Element>> out;
    auto& budget = budgets_[pid];
    if (!budget) {
      budget = std::make_shared<AppBudget>();
      budget->pid = pid;
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return out;
    GObjectRef desktop_ref(desktop);
    // The desktop's list of applications stays libatspi's own: asking the registry afresh on each
    // read (no cache on the desktop) left the program's own describe of a just-launched editor
    // hanging inside the window, while the command host answered at once.
    platform::GErrorSlot err;
    std::vector<std::shared_ptr<Node>> frame_nodes;
    std::vector<bool> relative;  // per frame: its toolkit reports extents relative to the window
    // An application that joined the bus since libatspi listed the desktop is missing from its
    // list until the registry's signal about it has been read; when the one asked for is not in
    // it, the list is asked of the registry once more.
    bool app_found = false;
    auto read_frames = [&] {
      gint apps = atspi_accessible_get_child_count(desktop, err.out());
      err.clear();
      for (gint i = 0; i < apps && !budget->spent(); ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, err.out());
        if (err || !app) {
          err.clear();
          continue;
        }
        GObjectRef app_ref(app);
        guint app_pid = atspi_accessible_get_process_id(app, err.out());
        if (err || app_pid != pid) {
          err.clear();
          continue;
        }
        app_found = true;
        // libatspi then answers roles, names, states, interfaces and children from the copy of the
        // tree that it fetched from the application (its cache interface) and keeps current from
        // the application's change events: no round trip for them.
        atspi_accessible_set_cache_mask(app, kCachedFacts);
        const Toolkit toolkit = budget->timed([&] { return toolkit_of(app); });
        const bool window_relative = toolkit.window_relative;
        budget->answers_in_bulk = toolkit.atk_bridge;
        budget->names_by_index = toolkit.names_by_index;
        // (Other toolkits keep libatspi's copy, which costs no call: asking their lists on each read
        // made a describe of Writer three times as long, of Mousepad 1.7 times.)
        if (toolkit.copy_goes_stale) {
          if (auto listed = budget->timed([&] { return frames_from_items(app, *budget); })) {
            for (auto& frame : *listed) {
              frame_nodes.push_back(std::move(frame));
              relative.push_back(window_relative);
            }
            continue;
          }
          // No list to read: the application is asked afresh.
          atspi_accessible_clear_cache(app);
        }
        gint n = budget->timed([&] { return atspi_accessible_get_child_count(app, err.out()); });
        err.clear();
        if (n <= 0) {
          // A copy taken before the application had shown a window holds none: its children are
          // asked of it afresh.
          atspi_accessible_clear_cache(app);
          n = budget->timed([&] { return atspi_accessible_get_child_count(app, err.out()); });
          err.clear();
        }
        for (gint k = 0; k < n && !budget->spent(); ++k) {
          AtspiAccessible* frame =
              budget->timed([&] { return atspi_accessible_get_child_at_index(app, k, err.out()); });
          if (err || !frame) {
            err.clear();
            continue;
          }
          frame_nodes.push_back(node_of(frame));
          g_object_unref(frame);
          relative.push_back(window_relative);
        }
      }
    };
    read_frames();
    if (!app_found && !budget->spent()) {
      atspi_accessible_clear_cache(desktop);
      read_frames();
    }
    // Pair each listed window with an accessible frame: same title first, then the nearest
    // position; a window no frame answers for is left out.
    std::vector<bool> used(frame_nodes.size(), false);
    std::vector<std::unique_ptr<AtspiElement>> candidates;
    candidates.reserve(frame_nodes.size());
    {
      std::vector<Node*> read;
      read.reserve(frame_nodes.size());
      for (auto& f : frame_nodes) read.push_back(f.get());
      read_nodes(read, 0, *budget);
    }
    for (auto& f : frame_nodes) candidates.push_back(std::make_unique<AtspiElement>(f, nullptr, budget));
    for (const auto& w : windows) {
      const auto surface = w.surface ? w.surface : w.bounds;
      std::optional<std::size_t> pick;
      for (std::size_t i = 0; i < candidates.size() && !pick; ++i)
        if (!used[i] && candidates[i]->facts().name.value_or("") == w.title && !w.title.empty()) pick = i;
      if (!pick && w.bounds) {
        double best = 1e18;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
          // A frame already paired has been handed out.
          if (used[i]) continue;
          const auto b = candidates[i]->raw_bounds();
          if (!b) continue;
          // A window-relative frame says nothing of where it is: its size is compared instead.
          double d = (relative[i] || w.wayland_client) && surface
                         ? std::abs(double(b->right - b->left) - (surface->right - surface->left)) +
                               std::abs(double(b->bottom - b->top) - (surface->bottom - surface->top))
                         : std::abs(double(b->left) - w.bounds->left) + std::abs(double(b->top) - w.bounds->top);
          if (d < best && d < 64) {
            best = d;
            pick = i;
          }
        }
      }
      if (!pick) continue;
      used[*pick] = true;
      // A toolkit that reports its extents relative to the window has them moved onto the screen.
      // (A frame at the screen's corner proves nothing: LibreOffice's says (0,0) for a window
      // below a title bar while its menu bar is placed right.)
      if (surface && (relative[*pick] || w.wayland_client))
        if (const auto frame = candidates[*pick]->raw_bounds())
          candidates[*pick]->relocate(window_relative_offset(*frame, *surface));
      out.push_back(std::move(candidates[*pick]));
    }
    return out;
  }

  bool timed_out(std::uint32_t pid) override {
    auto it = budgets_.find(pid);
    return it != budgets_.end() && it->second->spent();
  }

  bool hung(std::uint32_t pid) override {
    auto it = budgets_.find(pid);
    return it != budgets_.end() && it->second->hung;
  }

 private:
  std::unique_lock<std::mutex> bus_;
  std::map<std::uint32_t, std::shared_ptr<AppBudget>> budgets_;
};

class AtspiAccessibility final : public Accessibility {
 public:
  Result<std::unique_ptr<Session>> open_session() override {
    CORVU_TRY(auto lock, lock_bus());
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return Error("UI Automation is not available: the accessibility bus has no desktop (0x00000000)");
    g_object_unref(desktop);
    return std::unique_ptr<Session>(std::make_unique<AtspiSession>(std::move(lock)));
  }
  std::optional<bool> focused_is_password(std::uint32_t pid) override { return atspi_focused_is_password(pid); }
};

}  // namespace

std::shared_ptr<Accessibility> make_atspi_accessibility() { return std::make_shared<AtspiAccessibility>(); }

}  // namespace corvu::accessibility
