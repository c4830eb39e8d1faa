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
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string_view>

#include <atspi/atspi.h>

#include "platform/accessibility/action_names.h"
#include "platform/accessibility/atspi/atspi_accessibility.h"
#include "platform/accessibility/atspi/focus_probe.h"
#include "platform/glib_handles.h"

namespace corvu::accessibility {
namespace {

// The control's own text for its value where it gives one ("35 %"), else the number: whole
// numbers without a fraction, others with up to six significant digits.
std::optional<std::string> range_value_text(AtspiValue* value) {
  GError* err = nullptr;
  gchar* text = atspi_value_get_text(value, &err);
  std::optional<std::string> out;
  if (!err && text && *text) out = text;
  g_free(text);
  if (err) g_error_free(err);
  if (out) return out;
  err = nullptr;
  const double current = atspi_value_get_current_value(value, &err);
  if (err) {
    g_error_free(err);
    return std::nullopt;
  }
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

// The bus lock, once libatspi has found the bus; the reason it is unusable otherwise.
Result<std::unique_lock<std::mutex>> lock_bus() {
  std::unique_lock lock(g_bus_mutex);
  // atspi_init answers 1 when it had been initialised already, and 2 when the bus is missing.
  static const int init_result = [] {
    const int r = atspi_init();
    // No grace for applications that started a moment ago: a hung one would cost each call far
    // more than the time-out.
    if (r != 2) atspi_set_timeout(kCallTimeoutMs, -1);
    return r;
  }();
  if (init_result == 2)
    return Error("UI Automation is not available: the accessibility bus could not be reached (0x00000002)");
  return lock;
}

// The time bound of one application's read; shared by every element read from it.
struct AppBudget {
  std::uint32_t pid = 0;
  Clock::time_point deadline = Clock::now() + kAppBound;
  bool hung = false;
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

bool has_interface(AtspiAccessible* a, Interface which) { return (interfaces_of(a) & which) != 0; }

std::vector<std::string> action_names(AtspiAccessible* a) {
  std::vector<std::string> names;
  platform::GErrorSlot err;
  gint n = atspi_action_get_n_actions(ATSPI_ACTION(a), err.out());
  err.clear();
  for (gint i = 0; i < n; ++i) {
    gchar* name = atspi_action_get_action_name(ATSPI_ACTION(a), i, err.out());
    names.emplace_back(name ? name : "");
    g_free(name);
    err.clear();
  }
  return names;
}

// A press is the control's main action or a flip of its state, in any toolkit's words.
bool is_press_name(std::string_view n) {
  const auto kind = action_kind(n);
  return kind == ActionKind::press || kind == ActionKind::toggle;
}

// Whether one of the element's actions is a press. The first action nearly always is, so its name
// is read before the count and the others: one round trip for most controls.
bool offers_press(AtspiAccessible* a) {
  platform::GErrorSlot err;
  gchar* first = atspi_action_get_action_name(ATSPI_ACTION(a), 0, err.out());
  const bool hit = !err && first && is_press_name(first);
  g_free(first);
  err.clear();
  if (hit) return true;
  const auto names = action_names(a);
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return is_press_name(n); });
}

bool offers_menu(AtspiAccessible* a) {
  const auto names = action_names(a);
  return std::any_of(names.begin(), names.end(), [](const std::string& n) {
    const auto kind = action_kind(n);
    return kind == ActionKind::expand || kind == ActionKind::menu;
  });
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

// Toolkits whose extents are relative to the window whatever coordinates are asked for: GTK 4.
bool reports_window_relative(AtspiAccessible* app) {
  platform::GErrorSlot err;
  gchar* name = atspi_accessible_get_toolkit_name(app, err.out());
  const bool gtk = !err && name && g_ascii_strcasecmp(name, "GTK") == 0;
  g_free(name);
  err.clear();
  if (!gtk) return false;
  gchar* version = atspi_accessible_get_toolkit_version(app, err.out());
  const bool four = !err && version && std::atoi(version) >= 4;
  g_free(version);
  return four;
}

class AtspiElement final : public Element {
 public:
  AtspiElement(AtspiAccessible* a, AtspiAccessible* parent, std::shared_ptr<AppBudget> budget, ScreenOffset offset = {})
      : acc_(g_object_ref(a)),
        parent_(parent ? g_object_ref(parent) : nullptr),
        budget_(std::move(budget)),
        offset_(offset) {
    if (budget_->spent()) return;
    budget_->timed([this] {
      read_facts();
      return 0;
    });
  }

  bool cut_short() const { return budget_->spent(); }
  // Sets where this window's (and its descendants') window-relative extents start on screen.
  void relocate(ScreenOffset offset) { offset_ = offset; }

  const ElementFacts& facts() const override { return facts_; }

  std::optional<ElementBounds> bounds() override {
    const auto raw = raw_bounds();
    if (!raw || offset_ == ScreenOffset{}) return raw;
    return moved(*raw, offset_);
  }

  // The extents as the toolkit reports them, before any move to the screen.
  std::optional<ElementBounds> raw_bounds() {
    if (bounds_read_) return bounds_;
    bounds_read_ = true;
    if (!(interfaces_ & kComponent) || budget_->spent()) return bounds_;
    platform::GErrorSlot err;
    AtspiRect* r = budget_->timed([&] {
      return atspi_component_get_extents(ATSPI_COMPONENT(static_cast<AtspiAccessible*>(acc_.get())),
                                         ATSPI_COORD_TYPE_SCREEN, err.out());
    });
    if (!err && r && r->width > 0 && r->height > 0 && r->x > INT32_MIN / 2 && r->y > INT32_MIN / 2)
      bounds_ = ElementBounds{r->x, r->y, r->x + r->width, r->y + r->height};
    if (r) g_free(r);
    return bounds_;
  }

  std::vector<std::unique_ptr<Element>> children(std::size_t at_most) override {
    std::vector<std::unique_ptr<Element>> out;
    if (budget_->spent()) return out;
    auto* a = static_cast<AtspiAccessible*>(acc_.get());
    platform::GErrorSlot err;
    gint n = budget_->timed([&] { return atspi_accessible_get_child_count(a, err.out()); });
    if (err) {
      err.clear();
      return out;
    }
    for (gint i = 0; i < n && static_cast<std::size_t>(i) < at_most && !budget_->spent(); ++i) {
      AtspiAccessible* child = budget_->timed([&] { return atspi_accessible_get_child_at_index(a, i, err.out()); });
      if (err || !child) {
        err.clear();
        break;
      }
      out.push_back(std::make_unique<AtspiElement>(child, a, budget_, offset_));
      g_object_unref(child);
    }
    return out;
  }

  Result<void> perform(Action action) override {
    auto* a = static_cast<AtspiAccessible*>(acc_.get());
    platform::GErrorSlot err;
    if (action == Action::select && parent_.get() &&
        has_interface(static_cast<AtspiAccessible*>(parent_.get()), kSelection)) {
      gint index = atspi_accessible_get_index_in_parent(a, err.out());
      if (!err && atspi_selection_select_child(ATSPI_SELECTION(parent_.get()), index, err.out()) && !err) return ok();
      std::string text = describe_error(err.get(), "the selection was refused");
      err.clear();
      return Error(text);
    }
    if (action == Action::expand || action == Action::collapse) {
      // The cached state could lag behind a click a moment ago: read it from the application.
      atspi_accessible_clear_cache(a);
      AtspiStateSet* states = atspi_accessible_get_state_set(a);
      bool expanded = states && atspi_state_set_contains(states, ATSPI_STATE_EXPANDED);
      if (states) g_object_unref(states);
      if (expanded == (action == Action::expand)) return ok();  // already so
    }
    if (!has_interface(a, kAction)) return Error(describe_error(nullptr, "the control offers no action"));
    const auto names = action_names(a);
    std::optional<std::size_t> index = pick_action(names, action);
    if (!index && !names.empty()) index = 0;
    if (index) {
      if (atspi_action_do_action(ATSPI_ACTION(a), static_cast<gint>(*index), err.out()) && !err) return ok();
      std::string text = describe_error(err.get(), "the action was refused");
      err.clear();
      return Error(text);
    }
    return Error(describe_error(nullptr, "the control offers no action"));
  }

 private:
  void read_facts() {
    auto* a = static_cast<AtspiAccessible*>(acc_.get());
    platform::GErrorSlot err;
    AtspiRole role = atspi_accessible_get_role(a, err.out());
    if (!err) {
      facts_.control_type = control_type_of(role);
      facts_.is_password = role == ATSPI_ROLE_PASSWORD_TEXT;
      if (facts_.is_password) note_password_field(budget_->pid);
    }
    err.clear();
    gchar* name = atspi_accessible_get_name(a, err.out());
    if (!err && name) facts_.name = name;
    g_free(name);
    err.clear();

    AtspiStateSet* states = atspi_accessible_get_state_set(a);
    auto has = [&](AtspiStateType s) { return states && atspi_state_set_contains(states, s); };
    const bool expandable = has(ATSPI_STATE_EXPANDABLE);
    const bool selectable = has(ATSPI_STATE_SELECTABLE);
    const bool editable = has(ATSPI_STATE_EDITABLE);
    facts_.hidden = states && (!has(ATSPI_STATE_SHOWING) || !has(ATSPI_STATE_VISIBLE));
    interfaces_ = interfaces_of(a);

    const bool toggles = role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
                         (role == ATSPI_ROLE_TOGGLE_BUTTON && !expandable);
    const bool selects = role == ATSPI_ROLE_RADIO_BUTTON || role == ATSPI_ROLE_RADIO_MENU_ITEM ||
                         role == ATSPI_ROLE_PAGE_TAB ||
                         (selectable && (role == ATSPI_ROLE_LIST_ITEM || role == ATSPI_ROLE_TREE_ITEM ||
                                         role == ATSPI_ROLE_TABLE_CELL || role == ATSPI_ROLE_TABLE_ROW));
    // Text entries answer "activate" (the Enter key), which is no press.
    const bool text_field = role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT ||
                            role == ATSPI_ROLE_SPIN_BUTTON;
    // The action names decide only whether a control that is none of the above can be pressed.
    const bool plain = !toggles && !selects && !expandable && !text_field && (interfaces_ & kAction);
    const bool has_action = plain && offers_press(a);
    // A control whose only action shows its menu (Qt's menu-bar items: "ShowMenu") expands.
    const bool opens_menu = plain && !has_action && offers_menu(a);
    facts_.expand_collapse = expandable || opens_menu;
    facts_.toggle = toggles;
    facts_.selection_item = selects;
    facts_.invoke = has_action && !toggles && !selects && !expandable && !text_field;

    if ((interfaces_ & kEditableText) || (text_field && (interfaces_ & kText))) {
      facts_.value_pattern = true;
      facts_.value_read_only = !editable;
      if (role != ATSPI_ROLE_PASSWORD_TEXT) {
        gint count = atspi_text_get_character_count(ATSPI_TEXT(a), err.out());
        if (!err) {
          gchar* text = atspi_text_get_text(ATSPI_TEXT(a), 0, count, err.out());
          if (!err && text) facts_.value = text;
          g_free(text);
        }
        err.clear();
      }
    } else if (interfaces_ & kValue) {
      facts_.value_pattern = true;
      // Indicators show a value the user cannot set; a disabled control cannot be set either.
      facts_.value_read_only = role == ATSPI_ROLE_PROGRESS_BAR || role == ATSPI_ROLE_LEVEL_BAR ||
                               !has(ATSPI_STATE_SENSITIVE) || !has(ATSPI_STATE_ENABLED);
      facts_.value = range_value_text(ATSPI_VALUE(a));
    }
    if (states) g_object_unref(states);
  }

  GObjectRef acc_;
  GObjectRef parent_;
  std::shared_ptr<AppBudget> budget_;
  // Added to the toolkit's extents: they are relative to the window (see window_relative_offset).
  ScreenOffset offset_;
  ElementFacts facts_;
  unsigned interfaces_ = 0;
  bool bounds_read_ = false;
  std::optional<ElementBounds> bounds_;
};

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
    std::vector<GObjectRef> frames;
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
        const bool window_relative = budget->timed([&] { return reports_window_relative(app); });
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
          frames.emplace_back(frame);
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
    std::vector<bool> used(frames.size(), false);
    std::vector<std::unique_ptr<AtspiElement>> candidates;
    candidates.reserve(frames.size());
    for (auto& f : frames)
      candidates.push_back(std::make_unique<AtspiElement>(static_cast<AtspiAccessible*>(f.get()), nullptr, budget));
    for (const auto& w : windows) {
      const auto surface = w.surface ? w.surface : w.bounds;
      std::optional<std::size_t> pick;
      for (std::size_t i = 0; i < candidates.size() && !pick; ++i)
        if (!used[i] && candidates[i]->facts().name.value_or("") == w.title && !w.title.empty()) pick = i;
      if (!pick && w.bounds) {
        double best = 1e18;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
          const auto b = candidates[i]->raw_bounds();
          if (used[i] || !b) continue;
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
