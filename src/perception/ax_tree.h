#pragma once
// Accessibility element trees with locators: the walker under a depth limit and a node budget,
// application snapshots, and finding a control again by its locator to press it.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "perception/windows.h"
#include "platform/accessibility/accessibility.h"

namespace corvu::perception {

// What a control offers and what a caller asks of it. `press` is asked, never offered: the first
// of invoke, toggle, select and expand that the control offers. The wire names them by
// action_name.
enum class ElementAction : std::uint8_t { press, invoke, toggle, select, expand, collapse, set_value };
// "AXPress", "Invoke", "Toggle", "Select", "Expand", "Collapse", "SetValue".
std::string_view action_name(ElementAction action);

struct AxElement {
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::optional<std::pair<double, double>> position;
  std::optional<std::pair<double, double>> size;
  std::vector<ElementAction> actions;
  std::vector<AxElement> children;
  std::string locator;
  bool secure = false;
};

// A node the walker reads: the application root (its windows) or one element.
class UiaNode {
 public:
  // `desktop` names the application (the root's name).
  static UiaNode app_root(const Desktop& desktop, std::shared_ptr<accessibility::Session> session, std::int64_t pid,
                          std::vector<accessibility::WindowRef> windows);
  bool is_root() const { return !element_; }
  std::uint64_t serial() const { return serial_; }
  std::optional<std::string> role() const;
  std::optional<std::string> name() const;
  std::optional<std::string> value() const;
  std::vector<ElementAction> actions() const;
  bool password() const;  // true only when the flag was read and is true
  // A menu, menu item or separator that the toolkit says is not on screen (a closed menu's).
  bool hidden_menu_part() const;
  // True when the flag was read and is true, or could not be read: used where a wrong "no"
  // would let a password field be pressed.
  bool password_or_unknown() const;
  std::pair<std::optional<std::pair<double, double>>, std::optional<std::pair<double, double>>> bounds() const;
  // The first `at_most` children (all when not given).
  std::vector<UiaNode> children(std::size_t at_most = SIZE_MAX);
  accessibility::Element* element() const { return element_.get(); }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<accessibility::Element> element_;
  std::int64_t pid_ = 0;
  std::vector<accessibility::WindowRef> windows_;
  std::uint64_t serial_ = 0;
};

struct WalkState {
  std::optional<std::string> truncation_reason;
  std::set<std::uint64_t> visited;
  std::uint64_t node_count = 0;
  bool truncated = false;
};

std::string element_locator(const std::optional<std::string>& role, const std::optional<std::string>& name,
                            const std::vector<std::uint64_t>& path);
std::vector<AxElement> uia_walk(UiaNode& node, std::uint64_t depth, std::vector<std::uint64_t>& path,
                                std::uint64_t max_depth, std::uint64_t max_nodes, WalkState& state, bool parent_secure);

struct AxApp {
  std::int64_t pid = 0;
  std::optional<std::string> name;
  std::optional<std::string> bundle_id;
};

struct AxWindow {
  std::optional<std::string> title;
  bool focused = false;
  std::optional<std::pair<double, double>> position;
  std::optional<std::pair<double, double>> size;
};

struct AxSnapshot {
  AxApp app;
  std::vector<AxWindow> windows;
  std::vector<AxElement> elements;
  std::uint64_t node_count = 0;
  bool truncated = false;
  std::optional<std::string> truncation_reason;
  std::optional<std::string> note;
};

bool is_browser_identifier(std::string_view bundle_id);
std::vector<AxWindow> to_ax_windows(const std::vector<TopLevelWindow>& windows);
// Blocking. 0 limits select the defaults (browsers 40 / 2000, others 12 / 500).
Result<AxSnapshot> uia_snapshot(const Desktop& desktop, std::int64_t pid, std::uint64_t max_depth,
                                std::uint64_t max_nodes);

struct ParsedLocator {
  std::string role;
  std::optional<std::string> name;
  std::vector<std::uint64_t> path;
};
std::optional<ParsedLocator> parse_locator(std::string_view locator);
// Finds the control at the locator's path in the live application and performs the action.
// Blocking; no permission checks of its own.
Result<AxElement> resolve_locator(const Desktop& desktop, std::int64_t pid, std::string_view locator,
                                  ElementAction action);
AxElement describe_node(const UiaNode& node, std::string_view locator);

// The ten keys in their order, as their own object or written into `into`.
OrderedJson to_json(const AxElement& element);
void write_fields(const AxElement& element, OrderedJson& into);
OrderedJson to_json(const AxSnapshot& snapshot);

}  // namespace corvu::perception
