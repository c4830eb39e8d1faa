/*
 * Checks a page's call to a shell command against a constant table and turns it into calls on a
 * ShellSurface. run_shell_command finds the row by its full name, lets check_shell_arguments test
 * the keys listed there, and only then enters run_checked, which relies on that test when it reads
 * values. Results and errors go back as JSON text through the reply channel; dialogs and the
 * updater take the channel with them and answer through it themselves. WindowGeometryTracker
 * stands apart from this path and remembers the last geometry between its own calls.
 */
#include "platform/shell/shell_commands.h"

#include <algorithm>
#include <array>
#include <memory>

namespace corvu::shell {
namespace {

using K = ShellArgKind;
// A spec that leaves out this third field is required, which is the default in ShellArgSpec.
constexpr cmd::Presence O = cmd::Presence::optional;

constexpr ShellArgSpec kEmit[] = {{"event", K::text}, {"payload", K::any, O}};
constexpr ShellArgSpec kEmitTo[] = {{"event", K::text}, {"target", K::text, O}, {"payload", K::any, O}};
constexpr ShellArgSpec kWindowQuery[] = {{"label", K::text, O}};
constexpr ShellArgSpec kWindowBool[] = {{"label", K::text, O}, {"value", K::boolean, O}};
constexpr ShellArgSpec kWindowText[] = {{"label", K::text, O}, {"value", K::text, O}};
constexpr ShellArgSpec kWindowSize[] = {{"label", K::text, O}, {"value", K::size}};
// The parent `options` comes before its dotted keys because specs are checked in order. With
// `options` set to 5 the page is told "expected an object"; the dotted keys alone would look
// merely absent, since a lookup through a non-object finds nothing.
constexpr ShellArgSpec kCreateWebview[] = {{"label", K::text},         {"options", K::object, O},
                                           {"options.url", K::text, O},          {"options.title", K::text, O},
                                           {"options.width", K::number, O},      {"options.height", K::number, O},
                                           {"options.center", K::boolean, O},    {"options.minWidth", K::number, O},
                                           {"options.minHeight", K::number, O},  {"options.decorations", K::boolean, O},
                                           {"options.visible", K::boolean, O},   {"options.focus", K::boolean, O},
                                           {"options.x", K::number, O},          {"options.y", K::number, O},
                                           {"options.resizable", K::boolean, O}, {"options.alwaysOnTop", K::boolean, O}};
constexpr ShellArgSpec kZoom[] = {{"label", K::text, O}, {"value", K::positive_number}};
constexpr ShellArgSpec kShellOpen[] = {{"path", K::text}};
constexpr ShellArgSpec kDialogChooser[] = {{"options", K::object, O},           {"options.title", K::text, O},
                                           {"options.defaultPath", K::text, O}, {"options.directory", K::boolean, O},
                                           {"options.multiple", K::boolean, O}, {"options.filters", K::filters, O}};
constexpr ShellArgSpec kDialogMessage[] = {{"message", K::text, O},
                                           {"options", K::object, O},
                                           {"options.title", K::text, O},
                                           {"options.kind", K::text, O},
                                           {"options.message", K::text, O}};
constexpr ShellArgSpec kAny[] = {{"", K::any, O}};  // handed on whole (the updater checks its own)

// Each name must match the page's spelling exactly. Event, window, dialog and updater rows are
// dispatched by their plugin part, so a new op there reaches the existing branch; a row of another
// plugin needs its own branch in run_checked. Rows with `{}` have no keys to check.
constexpr ShellCommandRow kRows[] = {
    {"plugin:event|emit", kEmit},
    {"plugin:event|emit_to", kEmitTo},
    {"plugin:window|is_fullscreen", kWindowQuery},
    {"plugin:window|is_maximized", kWindowQuery},
    {"plugin:window|is_minimized", kWindowQuery},
    {"plugin:window|is_visible", kWindowQuery},
    {"plugin:window|is_focused", kWindowQuery},
    {"plugin:window|title", kWindowQuery},
    {"plugin:window|scale_factor", kWindowQuery},
    {"plugin:window|inner_size", kWindowQuery},
    {"plugin:window|outer_size", kWindowQuery},
    {"plugin:window|show", kWindowQuery},
    {"plugin:window|close", kWindowQuery},
    {"plugin:window|destroy", kWindowQuery},
    {"plugin:window|set_focus", kWindowQuery},
    {"plugin:window|set_fullscreen", kWindowBool},
    {"plugin:window|maximize", kWindowQuery},
    {"plugin:window|unmaximize", kWindowQuery},
    {"plugin:window|internal_toggle_maximize", kWindowQuery},
    {"plugin:window|set_title", kWindowText},
    {"plugin:window|center", kWindowQuery},
    {"plugin:window|minimize", kWindowQuery},
    {"plugin:window|unminimize", kWindowQuery},
    {"plugin:window|set_size", kWindowSize},
    {"plugin:webview|create_webview_window", kCreateWebview},
    {"plugin:webview|set_webview_zoom", kZoom},
    {"plugin:shell|open", kShellOpen},
    {"plugin:dialog|open", kDialogChooser},
    {"plugin:dialog|save", kDialogChooser},
    {"plugin:dialog|message", kDialogMessage},
    {"plugin:updater|check", kAny},
    {"plugin:updater|download_and_install", kAny},
    {"plugin:updater|download", kAny},
    {"plugin:updater|install", kAny},
    {"plugin:resources|close", kAny},
    {"plugin:process|restart", {}},
    {"plugin:app|version", {}},
    {"plugin:app|name", {}},
    {"plugin:app|identifier", {}},
};

// The result is a view into `wire_name` and must not outlive it. A name without a bar gives an
// empty op.
std::string_view op_of(std::string_view wire_name) {
  auto bar = wire_name.find('|');
  return bar == std::string_view::npos ? std::string_view() : wire_name.substr(bar + 1);
}

// For "plugin:window|set_size" the bar is at 13, so the result is the 6 characters from 7 on,
// "window". The prefix test also keeps `bar - 7` from wrapping, as "plugin:" holds no bar itself.
std::string_view plugin_of(std::string_view wire_name) {
  auto bar = wire_name.find('|');
  if (bar == std::string_view::npos || wire_name.substr(0, 7) != "plugin:") return {};
  return wire_name.substr(7, bar - 7);
}

// Error text has to be valid JSON too, so it is dumped as a JSON string, which adds the quotes and
// escapes any inside the sentence.
std::string json_sentence(std::string_view sentence) { return OrderedJson(std::string(sentence)).dump(); }

bool is_text_list(const Json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
}

// What the value must be, or "" when it is that.
std::string_view mismatch(const Json& v, ShellArgKind kind) {
  switch (kind) {
    case K::text:
      return v.is_string() ? "" : "expected text";
    case K::boolean:
      return v.is_boolean() ? "" : "expected a boolean";
    case K::number:
      return v.is_number() ? "" : "expected a number";
    // Zero is refused as well as negative numbers.
    case K::positive_number:
      return v.is_number() && v.get<double>() > 0 ? "" : "expected a positive number";
    case K::object:
      return v.is_object() ? "" : "expected an object";
    case K::any:
      return "";
    case K::size: {
      // The `contains` tests must come first: `operator[]` on a const value requires the key to
      // exist.
      bool fits = v.is_object() && v.contains("width") && v.contains("height") && v["width"].is_number() &&
                  v["height"].is_number();
      return fits ? "" : "expected {width, height}";
    }
    case K::filters: {
      if (!v.is_array()) return "expected a list of filters";
      for (const auto& f : v) {
        if (!f.is_object()) return "expected a list of filters";
        // Both keys may be left out of a filter, but one that is present must have the right kind,
        // and null does not count as absent here. {"name": "Text"} passes, while {"extensions":
        // "txt"} fails because the value is not a list.
        auto name = f.find("name");
        auto ext = f.find("extensions");
        if ((name != f.end() && !name->is_string()) || (ext != f.end() && !is_text_list(*ext)))
          return "expected a list of filters ({name: text, extensions: [text]})";
      }
      return "";
    }
  }
  return "";
}

// The value at "a.b" inside `args`, or null when a step is missing or is not an object.
const Json* lookup(const Json& args, std::string_view path) {
  // Each round resolves one step of the path. For "options.directory" the first round finds
  // `options` and drops 8 characters; the second finds no dot, takes `directory` whole and returns
  // it. The pointer refers into `args`, and a key present with the value null gives a pointer to
  // that null, not nullptr.
  const Json* at = &args;
  while (true) {
    if (!at->is_object()) return nullptr;
    auto dot = path.find('.');
    auto it = at->find(std::string(path.substr(0, dot)));
    if (it == at->end()) return nullptr;
    at = &*it;
    if (dot == std::string_view::npos) return at;
    path.remove_prefix(dot + 1);
  }
}

// A missing, null or non-text value gives an empty string, so callers cannot tell these apart from
// an empty text the page sent.
std::string text_at(const Json& args, std::string_view path) {
  const Json* v = lookup(args, path);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool bool_at(const Json& args, std::string_view path, bool fallback) {
  const Json* v = lookup(args, path);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

DialogRequest dialog_request(std::string_view op, const Json& a) {
  DialogRequest r;
  r.kind = op == "save"      ? DialogRequest::Kind::save
           : op == "message" ? DialogRequest::Kind::message
                             : DialogRequest::Kind::open;
  r.title = text_at(a, "options.title");
  r.default_path = text_at(a, "options.defaultPath");
  r.directory = bool_at(a, "options.directory", false);
  r.multiple = bool_at(a, "options.multiple", false);
  if (const Json* filters = lookup(a, "options.filters")) {
    for (const auto& f : *filters) {
      FileFilter ff{text_at(f, "name"), {}};
      if (auto ext = f.find("extensions"); ext != f.end())
        for (const auto& e : *ext) ff.extensions.push_back(e.get<std::string>());
      r.filters.push_back(std::move(ff));
    }
  }
  r.message = text_at(a, "message");
  // The message may come at the top level or inside `options`; the top-level one wins unless it is
  // empty.
  if (r.message.empty()) r.message = text_at(a, "options.message");
  r.message_kind = text_at(a, "options.kind");
  return r;
}

// Call this only after check_shell_arguments has accepted `a` for the row of `wire_name`. The
// order of the branches matters near the end, where only the op is compared.
void run_checked(ShellSurface& surface, std::string_view caller, std::string_view wire_name, const Json& a,
                 const ReplyChannel& reply) {
  const std::string_view plugin = plugin_of(wire_name);
  const std::string_view op = op_of(wire_name);
  // The `replace` handler makes dump substitute invalid UTF-8 in a backend's value, where the
  // default handler would throw and leave the page without an answer. `reply` is held by
  // reference, so this lambda is only for answers given before the function returns.
  auto answer = [&reply](const Result<OrderedJson>& r) {
    if (r)
      reply(true, r.value().dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    else
      reply(false, json_sentence(r.error().message));
  };
  auto answer_void = [&reply](const Result<void>& r) {
    if (r)
      reply(true, "null");
    else
      reply(false, json_sentence(r.error().message));
  };
  if (plugin == "event") {
    const std::string event = text_at(a, "event");
    // The row check accepts an empty text as present, so an empty event name is turned away here.
    if (event.empty())
      return reply(false, json_sentence("invalid args `event` for command `" + std::string(op) + "`: missing"));
    const Json* payload = lookup(a, "payload");
    // Only emit_to reads `target`; an empty target, like a plain emit, addresses every page. A
    // payload that was not sent becomes null.
    surface.emit_event(op == "emit_to" ? text_at(a, "target") : std::string(), event, payload ? *payload : Json());
    return reply(true, "null");
  }
  if (plugin == "window") {
    // The label is kept in a local because window_op receives a view of it.
    std::string label = text_at(a, "label");
    return answer(surface.window_op(label.empty() ? caller : label, op, a));
  }
  if (wire_name == "plugin:webview|create_webview_window") {
    WebviewWindowRequest r;
    r.label = text_at(a, "label");
    // An empty or missing url leaves the struct's own "index.html" in place.
    if (auto url = text_at(a, "options.url"); !url.empty()) r.url = url;
    r.title = text_at(a, "options.title");
    if (const Json* w = lookup(a, "options.width")) r.width = w->get<double>();
    if (const Json* h = lookup(a, "options.height")) r.height = h->get<double>();
    if (const Json* w = lookup(a, "options.minWidth")) r.min_width = w->get<double>();
    if (const Json* h = lookup(a, "options.minHeight")) r.min_height = h->get<double>();
    // These fallbacks repeat the defaults in WebviewWindowRequest and overwrite them, so a default
    // changed there must be changed here too.
    r.center = bool_at(a, "options.center", true);
    r.decorations = bool_at(a, "options.decorations", true);
    r.visible = bool_at(a, "options.visible", true);
    r.focus = bool_at(a, "options.focus", true);
    if (const Json* x = lookup(a, "options.x")) r.x = x->get<double>();
    if (const Json* y = lookup(a, "options.y")) r.y = y->get<double>();
    r.resizable = bool_at(a, "options.resizable", true);
    r.always_on_top = bool_at(a, "options.alwaysOnTop", false);
    return answer_void(surface.create_webview_window(r));
  }
  if (wire_name == "plugin:webview|set_webview_zoom") {
    std::string label = text_at(a, "label");
    // The lookup is used without a null test because the row requires `value` to be a positive
    // number. Making that key optional would break this line.
    return answer_void(surface.set_webview_zoom(label.empty() ? caller : label, lookup(a, "value")->get<double>()));
  }
  if (wire_name == "plugin:shell|open") {
    const std::string path = text_at(a, "path");
    // Permission is asked before the address is handed on; a refused address never reaches
    // open_with_default.
    if (!surface.shell_open_allowed(path))
      return reply(false, json_sentence("The address " + path + " may not be opened."));
    return answer_void(surface.open_with_default(path));
  }
  if (plugin == "dialog") {
    // The answer comes when the user is done, possibly after this function has returned, so the
    // callback holds its own copy of `reply`.
    surface.show_dialog(caller, dialog_request(op, a),
                        [reply](const OrderedJson& value) { reply(true, value.dump()); });
    return;
  }
  if (plugin == "updater") {
    // A true result means the updater has taken over answering. Replying here as well would answer
    // the call twice, so only false leads to a reply.
    if (!surface.run_updater(op, a, reply)) reply(false, json_sentence("Updates are not available in this build."));
    return;
  }
  // The only resources the page holds are found updates; closing one lets the shell forget it.
  if (wire_name == "plugin:resources|close") {
    // Without an updater there is nothing to forget, so the close counts as done rather than as an
    // error.
    if (!surface.run_updater("close", a, reply)) reply(true, "null");
    return;
  }
  if (wire_name == "plugin:process|restart") {
    surface.restart();
    return;  // the page is gone before an answer could arrive
  }
  // Comparing the op alone is enough here, because the other plugins in the table have already
  // returned.
  if (op == "version") return reply(true, OrderedJson(surface.app_version()).dump());
  if (op == "name") return reply(true, OrderedJson(surface.app_name()).dump());
  if (op == "identifier") return reply(true, OrderedJson(surface.app_identifier()).dump());
  // A row without a branch above still gets an answer, so the page's call does not stay pending.
  reply(true, "null");
}

}  // namespace

std::span<const ShellCommandRow> shell_command_table() { return kRows; }

// The prefix is 9 characters long; a shorter label is compared whole and does not match.
bool holds_close(std::string_view label) { return label.substr(0, 9) == "detached-"; }

// Keep one tracker per window, since it compares with the previous call. After update(0, 0, 800,
// 600), the same call again reports nothing, and update(10, 0, 800, 600) reports only a move to
// {x: 10, y: 0}.
WindowGeometryTracker::Change WindowGeometryTracker::update(int x, int y, int width, int height) {
  Change change;
  // An empty optional differs from every pair, so the first update reports both a move and a
  // resize.
  if (position_ != std::pair{x, y}) {
    position_ = std::pair{x, y};
    change.moved = OrderedJson{{"x", x}, {"y", y}};
  }
  if (size_ != std::pair{width, height}) {
    size_ = std::pair{width, height};
    change.resized = OrderedJson{{"width", width}, {"height", height}};
  }
  return change;
}

// The pointer refers into the constant table and stays valid for the life of the program.
const ShellCommandRow* find_shell_command(std::string_view wire_name) {
  for (const auto& row : kRows)
    if (row.name == wire_name) return &row;
  return nullptr;
}

Result<void> check_shell_arguments(const ShellCommandRow& row, const Json& args) {
  const std::string op(op_of(row.name));
  for (const ShellArgSpec& spec : row.args) {
    // An empty key marks arguments that are passed on whole, so there is no single value to look
    // up.
    if (spec.key.empty()) continue;
    const Json* v = lookup(args, spec.key);
    // Null counts as absent: it passes for an optional key and fails for a required one, even one
    // of kind `any`.
    if (!v || v->is_null()) {
      if (spec.presence == cmd::Presence::optional) continue;
      // Testing a null value yields the sentence for the expected kind, so a missing zoom `value`
      // reads "expected a positive number". Text keys just say "missing".
      std::string_view why = spec.kind == K::text ? "missing" : mismatch(Json(), spec.kind);
      return Error("invalid args `" + std::string(spec.key) + "` for command `" + op + "`: " + std::string(why));
    }
    if (auto why = mismatch(*v, spec.kind); !why.empty())
      return Error("invalid args `" + std::string(spec.key) + "` for command `" + op + "`: " + std::string(why));
  }
  return ok();
}

void run_shell_command(ShellSurface& surface, std::string_view caller_label, std::string_view wire_name,
                       const Json& args, const ReplyChannel& reply) {
  const ShellCommandRow* row = find_shell_command(wire_name);
  if (!row) return reply(true, "null");
  // Arguments that are not an object count as none given, so a command with required keys answers
  // with its usual sentence. The empty object is static because `a` is a reference to it.
  static const Json kNoArguments = Json::object();
  const Json& a = args.is_object() ? args : kNoArguments;
  if (auto checked = check_shell_arguments(*row, a); !checked)
    return reply(false, json_sentence(checked.error().message));
  run_checked(surface, caller_label, wire_name, a, reply);
}

}  // namespace corvu::shell
