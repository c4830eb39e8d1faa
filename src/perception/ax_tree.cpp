#include "perception/ax_tree.h"
#include "common/browsers.h"

#include <algorithm>

#include "common/utf8.h"
#include "perception/text.h"

namespace corvu::perception {
namespace {

using accessibility::Action;

constexpr std::string_view kFlattenedRoles[] = {"Pane",      "Group",        "Custom",      "AXGroup",
                                                "AXUnknown", "AXLayoutArea", "AXLayoutItem"};

constexpr std::string_view kBrowserIds[] = {"com.google.chrome",
                                            "com.google.chrome.beta",
                                            "com.google.chrome.dev",
                                            "com.google.chrome.canary",
                                            "com.microsoft.edgemac",
                                            "com.microsoft.edgemac.beta",
                                            "com.brave.browser",
                                            "com.brave.browser.beta",
                                            "com.vivaldi.vivaldi",
                                            "com.operasoftware.opera",
                                            "com.operasoftware.operagx",
                                            "company.thebrowser.browser",
                                            "company.thebrowser.dia",
                                            "org.chromium.chromium",
                                            "org.mozilla.firefox",
                                            "org.mozilla.firefoxdeveloperedition",
                                            "com.apple.safari",
                                            "com.apple.safaritechnologypreview",
                                            "arc",
                                            "brave",
                                            "opera",
                                            "chrome",
                                            "msedge",
                                            "vivaldi",
                                            "opera_gx",
                                            "firefox",
                                            "msedgewebview2"};

// Children fetched beyond the node budget's remainder, for those the walk does not charge.
constexpr std::uint64_t kUnchargedRoom = 64;

constexpr const char* kMoved = "That control is no longer where it was \u2014 read the screen again.";

OrderedJson pair_or_null(const std::optional<std::pair<double, double>>& p) {
  if (!p) return nullptr;
  return OrderedJson::array({p->first, p->second});
}

OrderedJson text_or_null(const std::optional<std::string>& t) { return t ? OrderedJson(*t) : OrderedJson(nullptr); }

}  // namespace

struct UiaNode::Shared {
  std::shared_ptr<accessibility::Session> session;
  Desktop desktop;
  std::uint64_t next_serial = 1;
};

UiaNode UiaNode::app_root(const Desktop& desktop, std::shared_ptr<accessibility::Session> session, std::int64_t pid,
                          std::vector<accessibility::WindowRef> windows) {
  UiaNode n;
  n.shared_ = std::make_shared<Shared>();
  n.shared_->session = std::move(session);
  n.shared_->desktop = desktop;
  n.pid_ = pid;
  n.windows_ = std::move(windows);
  return n;
}

std::optional<std::string> UiaNode::role() const {
  if (!element_) return std::string("Application");
  return element_->facts().control_type;
}

std::optional<std::string> UiaNode::name() const {
  std::optional<std::string> raw;
  if (!element_) {
    if (auto id = app_display_name(shared_->desktop, pid_)) raw = id->name;
  } else {
    raw = element_->facts().name;
  }
  if (!raw) return std::nullopt;
  std::string t(utf8::trim(valid_utf8(*raw)));
  if (t.empty()) return std::nullopt;
  return t;
}

bool UiaNode::hidden_menu_part() const {
  if (!element_ || !element_->facts().hidden) return false;
  const auto& role = element_->facts().control_type;
  return role && (*role == "Menu" || *role == "MenuItem" || *role == "Separator");
}

bool UiaNode::password() const { return element_ && element_->facts().is_password.value_or(false); }

bool UiaNode::password_or_unknown() const { return element_ && element_->facts().is_password.value_or(true); }

std::optional<std::string> UiaNode::value() const {
  if (!element_) return std::nullopt;
  const auto& f = element_->facts();
  // An unreadable password flag withholds the value: a wrong "not a password" would leak it.
  if (password_or_unknown()) return std::nullopt;
  if (!f.value_pattern || !f.value || f.value->empty()) return std::nullopt;
  return valid_utf8(*f.value);
}

std::string_view action_name(ElementAction action) {
  switch (action) {
    case ElementAction::press:
      return "AXPress";
    case ElementAction::invoke:
      return "Invoke";
    case ElementAction::toggle:
      return "Toggle";
    case ElementAction::select:
      return "Select";
    case ElementAction::expand:
      return "Expand";
    case ElementAction::collapse:
      return "Collapse";
    case ElementAction::set_value:
      return "SetValue";
  }
  return "AXPress";
}

std::vector<ElementAction> UiaNode::actions() const {
  std::vector<ElementAction> out;
  if (!element_) return out;
  const auto& f = element_->facts();
  if (f.invoke) out.push_back(ElementAction::invoke);
  if (f.toggle) out.push_back(ElementAction::toggle);
  if (f.expand_collapse) {
    out.push_back(ElementAction::expand);
    out.push_back(ElementAction::collapse);
  }
  if (f.selection_item) out.push_back(ElementAction::select);
  if (f.value_pattern && f.value_read_only == false && !password_or_unknown()) out.push_back(ElementAction::set_value);
  return out;
}

std::pair<std::optional<std::pair<double, double>>, std::optional<std::pair<double, double>>> UiaNode::bounds() const {
  if (!element_) return {};
  const auto read = element_->bounds();
  if (!read) return {};
  const auto& b = *read;
  std::optional<std::pair<double, double>> pos, size;
  if (b.right > b.left && b.bottom > b.top) {
    pos = std::make_pair(double(b.left), double(b.top));
    size = std::make_pair(double(std::int64_t(b.right) - b.left), double(std::int64_t(b.bottom) - b.top));
  }
  return {pos, size};
}

std::vector<UiaNode> UiaNode::children(std::size_t at_most) {
  std::vector<std::unique_ptr<accessibility::Element>> raw;
  if (!element_)
    raw = shared_->session->windows_of(static_cast<std::uint32_t>(pid_), windows_);
  else
    raw = element_->children(at_most);
  std::vector<UiaNode> out;
  out.reserve(raw.size());
  for (auto& e : raw) {
    if (!e) continue;
    UiaNode n;
    n.shared_ = shared_;
    n.element_ = std::move(e);
    n.pid_ = pid_;
    n.serial_ = shared_->next_serial++;
    out.push_back(std::move(n));
  }
  return out;
}

std::string element_locator(const std::optional<std::string>& role, const std::optional<std::string>& name,
                            const std::vector<std::uint64_t>& path) {
  std::string out = role.value_or("");
  out += '\t';
  out += name.value_or("");
  out += '\t';
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(path[i]);
  }
  return out;
}

std::vector<AxElement> uia_walk(UiaNode& node, std::uint64_t depth, std::vector<std::uint64_t>& path,
                                std::uint64_t max_depth, std::uint64_t max_nodes, WalkState& state,
                                bool parent_secure) {
  auto cut = [&](const char* reason) {
    state.truncated = true;
    if (!state.truncation_reason) state.truncation_reason = reason;
  };
  if (depth > max_depth) {
    cut("max_depth");
    return {};
  }
  if (state.node_count >= max_nodes) {
    cut("max_nodes");
    return {};
  }
  if (!state.visited.insert(node.serial()).second) return {};
  // The items of a closed menu stay in the tree of most toolkits, hidden: they are neither
  // listed nor charged to the budget (an open menu's items show). The paths of what is listed
  // still count them, so its locators do not move when a menu opens.
  if (node.hidden_menu_part()) return {};

  auto role = node.role();
  std::optional<std::string> subrole;
  if (node.password()) subrole = "Password";
  auto name = node.name();
  auto value = node.value();
  auto actions = node.actions();
  auto is_secure_text = [](const std::optional<std::string>& t) {
    return t && (t->find("AXSecureTextField") != std::string::npos || *t == "Password");
  };
  // An element whose password flag cannot be read is treated as one.
  bool secure = parent_secure || is_secure_text(role) || is_secure_text(subrole) ||
                (!node.is_root() && node.password_or_unknown());

  bool flatten =
      role && std::find(std::begin(kFlattenedRoles), std::end(kFlattenedRoles), *role) != std::end(kFlattenedRoles) &&
      actions.empty() && !name && !value;
  // Only as many children as the node budget could still list (with room for closed menus'
  // items, which cost nothing): a list of thousands of rows is not fetched whole.
  auto children = node.children(max_nodes - state.node_count + kUnchargedRoom);
  if (flatten) {
    std::vector<AxElement> out;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (state.node_count >= max_nodes) {
        cut("max_nodes");
        break;
      }
      path.push_back(i);
      auto sub = uia_walk(children[i], depth, path, max_depth, max_nodes, state, secure);
      path.pop_back();
      for (auto& e : sub) out.push_back(std::move(e));
    }
    return out;
  }

  ++state.node_count;
  AxElement el;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (state.node_count >= max_nodes) {
      cut("max_nodes");
      break;
    }
    path.push_back(i);
    auto sub = uia_walk(children[i], depth + 1, path, max_depth, max_nodes, state, secure);
    path.pop_back();
    for (auto& e : sub) el.children.push_back(std::move(e));
  }
  el.role = role;
  el.subrole = subrole;
  el.name = name;
  if (!secure) el.value = value;
  auto [pos, size] = node.bounds();
  el.position = pos;
  el.size = size;
  el.actions = std::move(actions);
  el.locator = element_locator(role, name, path);
  el.secure = secure;
  std::vector<AxElement> out;
  out.push_back(std::move(el));
  return out;
}

bool is_browser_identifier(std::string_view bundle_id) {
  std::string id = utf8::unicode_lower(bundle_id);
  if (std::find(std::begin(kBrowserIds), std::end(kBrowserIds), id) != std::end(kBrowserIds)) return true;
  if (browsers::chromium_browser_kind(id)) return true;
  return id.find("chromium") != std::string::npos || id.find("chrome") != std::string::npos ||
         id.find("electron") != std::string::npos;
}

std::vector<AxWindow> to_ax_windows(const std::vector<TopLevelWindow>& windows) {
  std::vector<AxWindow> out;
  for (const auto& w : windows) {
    AxWindow a;
    if (!w.title.empty()) a.title = w.title;
    a.focused = w.foreground;
    if (w.bounds) {
      a.position = std::make_pair(w.bounds->x, w.bounds->y);
      a.size = std::make_pair(w.bounds->w, w.bounds->h);
    }
    out.push_back(std::move(a));
  }
  return out;
}

namespace {

std::vector<accessibility::WindowRef> window_refs(const std::vector<TopLevelWindow>& windows) {
  std::vector<accessibility::WindowRef> refs;
  for (const auto& w : windows) {
    const auto element_bounds = [](const Bounds& b) {
      return accessibility::ElementBounds{static_cast<std::int32_t>(b.x), static_cast<std::int32_t>(b.y),
                                          static_cast<std::int32_t>(b.x + b.w), static_cast<std::int32_t>(b.y + b.h)};
    };
    accessibility::WindowRef r{w.hwnd, w.title, std::nullopt, std::nullopt};
    if (w.bounds) r.bounds = element_bounds(*w.bounds);
    if (w.surface) r.surface = element_bounds(*w.surface);
    r.wayland_client = w.wayland_client;
    refs.push_back(std::move(r));
  }
  return refs;
}

std::vector<TopLevelWindow> windows_of_pid(const Desktop& desktop, std::int64_t pid) {
  std::vector<TopLevelWindow> kept;
  for (auto& w : list_windows(desktop))
    if (w.pid == pid) kept.push_back(std::move(w));
  return kept;
}

}  // namespace

constexpr const char* kNotAnswering =
    "That app is not answering, so it could not be read \u2014 try again once it responds.";
constexpr const char* kStoppedAnswering = "The app stopped answering part-way, so only part of it was read.";

Result<AxSnapshot> uia_snapshot(const Desktop& desktop, std::int64_t pid, std::uint64_t max_depth,
                                std::uint64_t max_nodes) {
  auto kept = windows_of_pid(desktop, pid);
  if (kept.empty()) return Error("That app has no visible window to read right now.");
  auto session = desktop.accessibility->open_session();
  if (!session) return std::move(session).error();
  AxSnapshot snap;
  snap.app.pid = pid;
  auto id = app_display_name(desktop, pid);
  if (id) {
    snap.app.bundle_id = id->bundle_id;
    snap.app.name = id->name;
  }
  bool browser = id && is_browser_identifier(id->bundle_id);
  std::uint64_t depth_limit = max_depth ? max_depth : (browser ? 40 : 12);
  std::uint64_t node_limit = max_nodes ? max_nodes : (browser ? 2000 : 500);
  std::shared_ptr<accessibility::Session> shared(std::move(*session));
  UiaNode root = UiaNode::app_root(desktop, shared, pid, window_refs(kept));
  snap.windows = to_ax_windows(kept);
  WalkState state;
  std::vector<std::uint64_t> path;
  auto elements = uia_walk(root, 0, path, depth_limit, node_limit, state, false);
  // An application that stopped answering, or whose tree took longer than its time bound to
  // read, was read only up to that bound.
  if (shared->timed_out(static_cast<std::uint32_t>(pid))) {
    const bool hung = shared->hung(static_cast<std::uint32_t>(pid));
    if (elements.empty()) return Error(kNotAnswering);
    state.truncated = true;
    if (!state.truncation_reason) state.truncation_reason = hung ? kStoppedAnswering : "max_time";
  }
  snap.node_count = state.node_count;
  snap.truncated = state.truncated;
  snap.truncation_reason = state.truncation_reason;
  if (state.truncated) {
    snap.elements = std::move(elements);
    snap.note = state.truncation_reason;
  } else if (elements.empty() || (elements.size() == 1 && elements[0].children.empty() && !elements[0].name &&
                                  !elements[0].value && elements[0].actions.empty() && !elements[0].secure)) {
    snap.note = "App exposed no accessibility tree (no children at root).";
  } else {
    snap.elements = std::move(elements);
  }
  return snap;
}

std::optional<ParsedLocator> parse_locator(std::string_view locator) {
  auto tab1 = locator.find('\t');
  if (tab1 == std::string_view::npos) return std::nullopt;
  auto tab2 = locator.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos) return std::nullopt;
  ParsedLocator p;
  p.role = std::string(locator.substr(0, tab1));
  std::string_view name = locator.substr(tab1 + 1, tab2 - tab1 - 1);
  if (!name.empty()) p.name = std::string(name);
  std::string_view rest = locator.substr(tab2 + 1);
  if (rest.empty()) return p;
  std::size_t start = 0;
  while (true) {
    auto dot = rest.find('.', start);
    std::string_view piece = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      if (v > (UINT64_MAX - d) / 10) return std::nullopt;
      v = v * 10 + d;
    }
    p.path.push_back(v);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return p;
}

AxElement describe_node(const UiaNode& node, std::string_view locator) {
  AxElement el;
  el.role = node.role();
  bool password = node.password();
  auto parsed = parse_locator(locator);
  if (password) el.subrole = "Password";
  el.name = node.name();
  if (!password) el.value = node.value();
  auto [pos, size] = node.bounds();
  el.position = pos;
  el.size = size;
  el.actions = node.actions();
  el.locator = element_locator(el.role, el.name, parsed ? parsed->path : std::vector<std::uint64_t>{});
  el.secure = password;
  return el;
}

Result<AxElement> resolve_locator(const Desktop& desktop, std::int64_t pid, std::string_view locator,
                                  ElementAction action) {
  auto parsed = parse_locator(locator);
  if (!parsed) return Error("Malformed locator.");
  auto kept = windows_of_pid(desktop, pid);
  if (kept.empty()) return Error("That app has no visible window right now.");
  auto session = desktop.accessibility->open_session();
  if (!session) return std::move(session).error();
  UiaNode node =
      UiaNode::app_root(desktop, std::shared_ptr<accessibility::Session>(std::move(*session)), pid, window_refs(kept));
  for (auto index : parsed->path) {
    auto children = node.children(index + 1);
    if (index >= children.size()) return Error(kMoved);
    node = std::move(children[index]);
  }
  // The path alone locates the control: a name that changed since the read (a counter, a toggled
  // label) still names the same control.
  // An unreadable password flag counts as a password field.
  if (node.password_or_unknown()) return Error("That is a password field \u2014 it is never pressed or typed into.");
  if (node.is_root()) return Error("The application root cannot be pressed.");
  auto offered = node.actions();
  std::vector<ElementAction> tried;
  if (action == ElementAction::press)
    tried = {ElementAction::invoke, ElementAction::toggle, ElementAction::select, ElementAction::expand};
  else if (action != ElementAction::set_value)
    tried = {action};
  else
    return Error("\"" + std::string(action_name(action)) + "\" is not an action this layer performs.");
  std::optional<ElementAction> picked;
  for (auto t : tried)
    if (std::find(offered.begin(), offered.end(), t) != offered.end()) {
      picked = t;
      break;
    }
  if (!picked) {
    std::string list;
    for (std::size_t i = 0; i < offered.size(); ++i) list += (i ? ", " : "") + std::string(action_name(offered[i]));
    return Error("That control does not support " + std::string(action_name(action)) +
                 " (it offers: " + (offered.empty() ? std::string("nothing") : list) + ").");
  }
  const Action a = *picked == ElementAction::invoke   ? Action::invoke
                   : *picked == ElementAction::toggle ? Action::toggle
                   : *picked == ElementAction::select ? Action::select
                   : *picked == ElementAction::expand ? Action::expand
                                                      : Action::collapse;
  AxElement described = describe_node(node, locator);
  auto done = node.element()->perform(a);
  if (!done) return Error("The app refused the " + std::string(action_name(*picked)) + ": " + done.error().message);
  return described;
}

namespace {

// The ten keys in their order, appended as they are: a tree of two thousand elements is written
// without looking each key up in the object being built.
void append_fields(const AxElement& e, OrderedJson::object_t& o) {
  using Entries = std::vector<std::pair<const std::string, OrderedJson>>;
  auto& fields = static_cast<Entries&>(o);
  fields.reserve(fields.size() + 10);
  fields.emplace_back("role", text_or_null(e.role));
  fields.emplace_back("subrole", text_or_null(e.subrole));
  fields.emplace_back("name", text_or_null(e.name));
  fields.emplace_back("value", text_or_null(e.value));
  fields.emplace_back("position", pair_or_null(e.position));
  fields.emplace_back("size", pair_or_null(e.size));
  OrderedJson actions = OrderedJson::array();
  for (auto a : e.actions) actions.push_back(action_name(a));
  fields.emplace_back("actions", std::move(actions));
  OrderedJson children = OrderedJson::array();
  auto& list = children.get_ref<OrderedJson::array_t&>();
  list.reserve(e.children.size());
  for (const auto& c : e.children) list.push_back(to_json(c));
  fields.emplace_back("children", std::move(children));
  fields.emplace_back("locator", e.locator);
  fields.emplace_back("secure", e.secure);
}

}  // namespace

void write_fields(const AxElement& e, OrderedJson& j) {
  OrderedJson::object_t mine;
  append_fields(e, mine);
  for (auto& [k, v] : mine) j[k] = std::move(v);
}

OrderedJson to_json(const AxElement& e) {
  OrderedJson j = OrderedJson::object();
  append_fields(e, j.get_ref<OrderedJson::object_t&>());
  return j;
}

OrderedJson to_json(const AxSnapshot& s) {
  OrderedJson j = OrderedJson::object();
  OrderedJson app = OrderedJson::object();
  app["pid"] = s.app.pid;
  app["name"] = text_or_null(s.app.name);
  app["bundle_id"] = text_or_null(s.app.bundle_id);
  j["app"] = std::move(app);
  OrderedJson windows = OrderedJson::array();
  for (const auto& w : s.windows) {
    OrderedJson wj = OrderedJson::object();
    wj["title"] = text_or_null(w.title);
    wj["role"] = "Window";
    wj["focused"] = w.focused;
    wj["position"] = pair_or_null(w.position);
    wj["size"] = pair_or_null(w.size);
    windows.push_back(std::move(wj));
  }
  j["windows"] = std::move(windows);
  OrderedJson elements = OrderedJson::array();
  for (const auto& e : s.elements) elements.push_back(to_json(e));
  j["elements"] = std::move(elements);
  j["node_count"] = s.node_count;
  j["truncated"] = s.truncated;
  j["truncation_reason"] = text_or_null(s.truncation_reason);
  j["note"] = text_or_null(s.note);
  return j;
}

}  // namespace corvu::perception
