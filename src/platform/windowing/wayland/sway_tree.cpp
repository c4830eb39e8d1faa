/*
 * Turns two sway IPC replies into the facility's records. read_sway_tree descends from the root
 * through outputs and workspaces to containers, passing down whether the workspace is shown or
 * belongs to the scratchpad, and turns each container that carries a pid into a WindowFacts.
 * Children are visited in focus order and floating before tiled, so the result comes out
 * front-most first with no sort. read_sway_outputs lists the usable monitors, and layout_box folds
 * such a list into one rectangle.
 */
#include "platform/windowing/wayland/sway_tree.h"

#include <algorithm>

namespace corvu::windowing::wayland {
namespace {

// A missing key or a non-object gives none, but a missing or non-numeric member inside the object
// counts as 0: {"x": 10, "width": 300} becomes 10, 0, 300, 0.
std::optional<PixelRect> rect_of(const Json& node, const char* key) {
  auto it = node.find(key);
  if (it == node.end() || !it->is_object()) return std::nullopt;
  auto num = [&](const char* k) { return it->contains(k) && (*it)[k].is_number() ? (*it)[k].get<int>() : 0; };
  return PixelRect{num("x"), num("y"), num("width"), num("height")};
}

std::string text_of(const Json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const Json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_boolean() && it->get<bool>();
}

// Falls back to one static empty array, so callers can loop without a check. The reference
// otherwise points into `node`, which must outlive its use.
const Json& children(const Json& node, const char* key) {
  static const Json kNone = Json::array();
  auto it = node.find(key);
  return it != node.end() && it->is_array() ? *it : kNone;
}

// The children in front-to-back order: the most recently focused first (sway's `focus` list),
// those it does not name after them in their listed order.
std::vector<const Json*> by_focus(const Json& node, const Json& list) {
  // Holds pointers into `list`, not copies, so they last only as long as the JSON tree. Children
  // 5, 6, 7 with a focus list of 7, 5 come out as 7, 5, 6.
  std::vector<const Json*> out;
  for (const auto& id : children(node, "focus"))
    for (const auto& c : list)
      if (c.value("id", Json()) == id) out.push_back(&c);
  for (const auto& c : list)
    if (std::find(out.begin(), out.end(), &c) == out.end()) out.push_back(&c);
  return out;
}

// X11 window types that are not application windows (clients through XWayland).
bool is_tool_type(const std::string& type) {
  return type == "utility" || type == "toolbar" || type == "menu" || type == "dock" || type == "desktop" ||
         type == "notification" || type == "splash" || type == "dropdown_menu" || type == "popup_menu" ||
         type == "tooltip";
}

// The state of one descent. Shown windows go straight to `out`; the caller must append `hidden`
// after the last output, or a window of a hidden workspace could precede a shown one.
struct Walk {
  SwayWindows& out;
  std::vector<WindowFacts> hidden;  // on workspaces not shown: after every shown window

  void view(const Json& node, bool shown, bool scratch) {
    WindowFacts f;
    f.id = node.value("id", std::uint64_t{0});
    f.pid = node.contains("pid") && node["pid"].is_number_unsigned() ? node["pid"].get<std::uint32_t>() : 0;
    f.title = text_of(node, "name");
    f.frame = rect_of(node, "rect");
    // window_rect is relative to rect: a frame at 100,50 with content at 2,20 puts the surface at
    // 102,70. If either is unreadable, the surface stays none.
    if (auto content = rect_of(node, "window_rect"); content && f.frame)
      f.surface = PixelRect{f.frame->x + content->x, f.frame->y + content->y, content->width, content->height};
    f.application_id = text_of(node, "app_id");
    f.wayland_client = text_of(node, "shell") == "xdg_shell";
    if (auto props = node.find("window_properties"); props != node.end() && props->is_object()) {
      f.wm_class = text_of(*props, "class");
      f.wm_instance = text_of(*props, "instance");
      f.tool = is_tool_type(text_of(*props, "window_type"));
    }
    // The scratchpad is where sway keeps windows out of sight: still the application's window.
    f.minimized = scratch;
    // A node without a `visible` field counts as visible, so only an explicit answer can hide a
    // window on a shown workspace.
    f.viewable = shown && !scratch && (!node.contains("visible") || flag_of(node, "visible"));
    // Scratchpad windows are left out here: is_application_window drops everything marked
    // other_desktop, and would lose them although they are minimised.
    f.other_desktop = !shown && !scratch;
    // The id is read before the push below moves `f` away.
    if (flag_of(node, "focused")) out.focused = f.id;
    (shown ? out.windows : hidden).push_back(std::move(f));
  }

  // A container: its floating children above its tiled ones, each in focus order.
  void container(const Json& node, bool shown, bool scratch) {
    // Provisional: when this node proves to be a window, view() replaces the root with the
    // window's id. For a focused workspace or split the root stands.
    if (flag_of(node, "focused")) out.focused = out.root;
    const std::string type = text_of(node, "type");
    // A pid marks a real window, and the descent ends there. A container without one only groups
    // others and is searched further.
    if ((type == "con" || type == "floating_con") && node.contains("pid")) {
      view(node, shown, scratch);
      return;
    }
    for (const Json* c : by_focus(node, children(node, "floating_nodes"))) container(*c, shown, scratch);
    for (const Json* c : by_focus(node, children(node, "nodes"))) container(*c, shown, scratch);
  }

  void output(const Json& node) {
    const std::string current = text_of(node, "current_workspace");
    const bool scratch_output = text_of(node, "name") == "__i3";
    for (const Json* ws : by_focus(node, children(node, "nodes"))) {
      // Either name marks the scratchpad: the output's covers every workspace below it, the
      // workspace's covers that one alone. Such a workspace never counts as shown.
      const bool scratch = scratch_output || text_of(*ws, "name") == "__i3_scratch";
      const bool shown = !scratch && text_of(*ws, "name") == current;
      container(*ws, shown, scratch);
    }
  }
};

}  // namespace

SwayWindows read_sway_tree(const Json& tree) {
  SwayWindows out;
  // Anything but an object yields no windows, root 0 and no focus.
  if (!tree.is_object()) return out;
  out.root = tree.value("id", std::uint64_t{0});
  Walk walk{out, {}};
  if (flag_of(tree, "focused")) out.focused = out.root;
  for (const Json* o : by_focus(tree, children(tree, "nodes"))) {
    if (flag_of(*o, "focused")) out.focused = out.root;
    walk.output(*o);
  }
  for (auto& f : walk.hidden) out.windows.push_back(std::move(f));
  return out;
}

std::vector<Monitor> read_sway_outputs(const Json& outputs) {
  std::vector<Monitor> out;
  if (!outputs.is_array()) return out;
  for (const auto& o : outputs) {
    if (!o.is_object() || !flag_of(o, "active")) continue;
    auto rect = rect_of(o, "rect");
    // Outputs without a usable area are dropped, so layout_box gets only positive sizes from here.
    if (!rect || rect->width <= 0 || rect->height <= 0) continue;
    Monitor m;
    m.rect = *rect;
    m.handle = o.value("id", std::uint32_t{0});
    out.push_back(m);
  }
  // The search stops at the first match, so two outputs both at 0,0 still leave a single primary.
  auto origin = std::find_if(out.begin(), out.end(), [](const Monitor& m) { return m.rect.x == 0 && m.rect.y == 0; });
  if (origin != out.end())
    origin->primary = true;
  else if (!out.empty())
    out.front().primary = true;
  return out;
}

PixelRect layout_box(const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return {};
  // Starting from the first monitor instead of zero keeps a layout away from the origin from being
  // stretched to it. 1920x1080 at 0,0 and 1280x1024 at -1280,200 give -1280, 0, 3200, 1224.
  int x0 = monitors.front().rect.x, y0 = monitors.front().rect.y;
  int x1 = x0 + monitors.front().rect.width, y1 = y0 + monitors.front().rect.height;
  for (const auto& m : monitors) {
    x0 = std::min(x0, m.rect.x);
    y0 = std::min(y0, m.rect.y);
    x1 = std::max(x1, m.rect.x + m.rect.width);
    y1 = std::max(y1, m.rect.y + m.rect.height);
  }
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace corvu::windowing::wayland
