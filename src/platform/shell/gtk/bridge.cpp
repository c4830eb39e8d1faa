// The page side of the shell: the injected script and the texts that travel to and from it.
// No toolkit here, so the tests can read every rule without a display.
#include <cctype>
#include <limits>

#include "common/json_limits.h"
#include "platform/shell/gtk/gtk_shell.h"
#include "platform/shell/shell_commands.h"

namespace corvu::shell::gtk {
namespace {

// Builds the scripts that are run in a page, reads the messages a page sends back, and decides
// which addresses may load or call. A call starts in the injected script, which posts a JSON text
// with id, cmd and args; parse_page_message checks it, refuse_call decides on it, and reply_script
// settles the page's promise under the same id. Events go one way, through event_script. Names
// placed in a script pass through json_text, which quotes them and replaces invalid UTF-8 instead
// of throwing. The functions share no changing state.
std::string json_text(std::string_view s) {
  return OrderedJson(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A page message above this size is not something the page's native layer sends.
constexpr std::size_t kMaxPageMessageBytes = 64u * 1024u * 1024u;

// The @NAME@ marks are replaced by complete JSON strings, quotes included, so they stand unquoted
// here. invoke enters the promise in `pending` before it posts, so a reply always finds it, and
// takes it out again if posting throws. Listening and unlistening are answered inside the page and
// never reach the native side. listen wraps each function in its own entry, so one function
// registered twice can be removed once; event walks a copy of the set, so a listener may remove
// itself while it runs.
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  'use strict';
  if (window.__CORVU_IPC__) return;
  // Only the program's own pages get the bridge; the native side refuses the others anyway.
  if (location.protocol !== @SCHEME@ + ':' || location.host !== @HOST@) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvu;
  if (!handler) return;
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  // The native side holds a pop-out's close until its page docks: a close that comes before the
  // page's code listens for it waits here for the first listener instead of being lost.
  var heldClose = null;
  function invoke(cmd, args) {
    if (cmd === 'plugin:event|listen' || cmd === 'plugin:event|unlisten') return Promise.resolve(null);
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var text;
      try {
        text = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        reject('The arguments of ' + String(cmd) + ' cannot be sent: ' + String(e && e.message ? e.message : e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        handler.postMessage(text);
      } catch (e) {
        pending.delete(id);
        reject('The native side is not available.');
      }
    });
  }
  function listen(event, fn) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    var entry = { fn: fn };
    set.add(entry);
    if (event === @CLOSE_EVENT@ && heldClose) {
      var held = heldClose;
      heldClose = null;
      try { fn(held); } catch (e) { console.error(e); }
    }
    return Promise.resolve(function () { set.delete(entry); });
  }
  function reply(id, ok, value) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    (ok ? p.resolve : p.reject)(value);
  }
  function event(name, payload) {
    var set = listeners.get(name);
    if (!set || set.size === 0) {
      if (name === @CLOSE_EVENT@) heldClose = { event: name, payload: payload };
      return;
    }
    Array.from(set).forEach(function (entry) {
      try { entry.fn({ event: name, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, '__CORVU_IPC__', {
    value: Object.freeze({ windowLabel: @LABEL@, invoke: invoke, listen: listen, __reply: reply, __event: event }),
    writable: false, configurable: false, enumerable: false
  });
  // Links meant for a new tab open with the desktop's default handler, never inside the window.
  function onReady(fn) {
    if (document.readyState === 'interactive' || document.readyState === 'complete') fn();
    else document.addEventListener('DOMContentLoaded', fn);
  }
  onReady(function () {
    if (!document.body) return;
    document.body.addEventListener('click', function (e) {
      var el = e.target;
      while (el && !(el.tagName && el.tagName.toLowerCase() === 'a')) el = el.parentElement;
      if (!el) return;
      var href = typeof el.href === 'string' ? el.href : '';
      if (href !== '' && /^(https?:\/\/|mailto:|tel:)/.test(href) && el.target === '_blank') {
        e.preventDefault();
        invoke('plugin:shell|open', { path: href }).catch(function () {});
      }
    });
  });
})();
)JS";

// The search goes on after the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty: an empty text is found at every position and the loop
// would not end.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (std::size_t pos = 0; (pos = s.find(what, pos)) != std::string::npos; pos += with.size())
    s.replace(pos, what.size(), with);
}

}  // namespace

std::string bridge_script(std::string_view window_label, std::string_view scheme, std::string_view host) {
  std::string s(kBridgeTemplate);
  replace_all(s, "@LABEL@", json_text(window_label));
  replace_all(s, "@SCHEME@", json_text(scheme));
  replace_all(s, "@HOST@", json_text(host));
  replace_all(s, "@CLOSE_EVENT@", json_text(kCloseRequestedEvent));
  return s;
}

// `json_value` is pasted in as it is, so it must already be one complete JSON value. For id 7,
// true and "null" the call ends in __reply(7,true,null). The leading test makes the script do
// nothing in a page without the bridge.
std::string reply_script(std::uint64_t id, bool ok, std::string_view json_value) {
  return "window.__CORVU_IPC__&&window.__CORVU_IPC__.__reply(" + std::to_string(id) + "," + (ok ? "true" : "false") +
         "," + std::string(json_value) + ");";
}

std::string event_script(std::string_view event, std::string_view json_payload) {
  return "window.__CORVU_IPC__&&window.__CORVU_IPC__.__event(" + json_text(event) + "," + std::string(json_payload) +
         ");";
}

bool is_asset_origin(std::string_view page_url, std::string_view asset_origin) {
  if (page_url.substr(0, asset_origin.size()) != asset_origin) return false;
  if (page_url.size() == asset_origin.size()) return true;
  char next = page_url[asset_origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool sign_in_address_allowed(std::string_view url) {
  if (url.rfind("https://", 0) == 0) return true;
  // Plain http only to this computer: a cloud run locally for development signs in there.
  constexpr std::string_view http = "http://";
  if (url.rfind(http, 0) != 0) return false;
  std::string_view rest = url.substr(http.size());
  // The authority ends at the first '/', '?' or '#', so a local name later in the path or query
  // has no say in the decision.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  // The last colon starts a port unless the authority ends in ']'. "[::1]" is therefore kept
  // whole, and "[::1]:8080" splits into the host "[::1]" and the port "8080".
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.back() != ']') {
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    host = authority.substr(0, colon);
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool window_may_load(std::string_view window_label, std::string_view uri, std::string_view asset_origin) {
  if (is_asset_origin(uri, asset_origin) || uri == "about:blank" || uri == "about:srcdoc") return true;
  // A blob the page made itself carries the page's origin: "blob:corvu://localhost/<uuid>".
  constexpr std::string_view blob = "blob:";
  // The origin test alone would accept a bare "blob:" plus origin; the size test asks for
  // something after it.
  if (uri.starts_with(blob) && is_asset_origin(uri.substr(blob.size()), asset_origin) &&
      uri.size() > blob.size() + asset_origin.size())
    return true;
  // Only windows whose label starts with "oauth-" may leave the program's own pages, and then just
  // for addresses the sign-in rule accepts.
  return window_label.starts_with("oauth-") && sign_in_address_allowed(uri);
}

// Returns the sentence of the refusal, or nullopt when the call may go ahead. The origin is tested
// first, so check_access is not asked about pages from elsewhere.
std::optional<std::string> refuse_call(const ShellContext& ctx, std::string_view wire_name,
                                       std::string_view window_label, std::string_view page_url) {
  if (!is_asset_origin(page_url, ctx.asset_origin)) return "Command " + std::string(wire_name) + " not allowed by ACL";
  if (ctx.check_access) {
    auto admitted = ctx.check_access(wire_name, window_label, page_url);
    if (!admitted) return admitted.error().message;
  }
  return std::nullopt;
}

// Full addresses and "about:" ones come back unchanged. Others are taken as paths below the
// origin, with leading slashes dropped so that exactly one joins the two: "index.html" and
// "//index.html" give the same address, and an empty text gives the origin plus "/".
std::string resolve_window_url(std::string_view url, std::string_view asset_origin) {
  if (url.find("://") != std::string_view::npos || url.substr(0, 6) == "about:") return std::string(url);
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  return std::string(asset_origin) + "/" + std::string(url);
}

Result<PageMessage> parse_page_message(std::string_view text) {
  if (text.size() > kMaxPageMessageBytes) return Error("The page message is too large.");
  auto parsed = parse_json_limited(text);
  // Too deep nesting keeps its own sentence; other parse faults share the one below with texts
  // that are valid JSON but not an object.
  if (!parsed && parsed.error().message == json_too_deep_sentence()) return Error(parsed.error().message);
  if (!parsed || !parsed->is_object()) return Error("The page message is not a JSON object.");
  Json j = std::move(parsed).value();
  auto id = j.find("id");
  // Accepts whole numbers from 1 to the largest signed 64-bit value. -1, 7.0 and "7" are not
  // unsigned JSON numbers and fail here.
  if (id == j.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0 ||
      id->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return Error("The page message has no valid id.");
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string() || cmd->get<std::string>().empty())
    return Error("The page message names no command.");
  PageMessage m;
  m.id = id->get<std::uint64_t>();
  m.cmd = cmd->get<std::string>();
  // Missing and null args both become an empty object. Other types, arrays included, are passed on
  // as they came.
  auto args = j.find("args");
  // Moved out of the parsed document: a large argument body is never copied.
  m.args = (args == j.end() || args->is_null()) ? Json::object() : std::move(*args);
  return m;
}

namespace {
// Reads the top-level "id" of a message as far as it parses; stops at the first fault.
class IdFinder final : public nlohmann::json_sax<Json> {
 public:
  // Keeps the last valid value seen, even when the text breaks off later: {"id":5,"cmd": still
  // gives 5. A later duplicate replaces it only if that one is valid too.
  std::optional<std::uint64_t> id;
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t v) override {
    // Depth 1 is the outer object, so the id in {"args":{"id":3}} is passed over. The range is the
    // one parse_page_message accepts.
    if (depth_ == 1 && key_is_id_ && v > 0 && v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      id = v;
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& k) override {
    key_is_id_ = depth_ == 1 && k == "id";
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Any value uses up the key before it, so the flag holds for one value only.
  bool scalar() {
    key_is_id_ = false;
    return true;
  }
  bool open() {
    key_is_id_ = false;
    // Returning false stops the parser. That happens when the 512th nested level opens; an id
    // found before then is kept.
    return ++depth_ < kMaxDepth;
  }
  bool close() {
    --depth_;
    return true;
  }
  static constexpr int kMaxDepth = 512;  // only the top level matters; deeper is not a page call
  int depth_ = 0;
  bool key_is_id_ = false;
};
}  // namespace

std::optional<std::uint64_t> page_message_id(std::string_view text) {
  if (text.size() > kMaxPageMessageBytes) return std::nullopt;
  // The parse result is ignored because a broken message may still have given its id. The parse is
  // not strict either, so text after the closing brace does not matter.
  IdFinder finder;
  (void)Json::sax_parse(text, &finder, nlohmann::json::input_format_t::json, false);
  return finder.id;
}

// Turns "CmdOrCtrl+Shift+s" into "<Control><Shift>S". The last part is the key and those before it
// are modifiers in any letter case; one unknown modifier makes the whole text nullopt.
std::optional<std::string> to_gtk_accelerator(std::string_view accelerator) {
  if (accelerator.empty()) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // A trailing "+" key is written "CmdOrCtrl++"; split keeps it as the key.
  for (std::size_t i = 0; i < accelerator.size(); ++i) {
    // A '+' separates only when the current part has text. In "CmdOrCtrl++" the one at index 9
    // ends the modifier and the one at index 10 starts a new part, so it stays as the key and
    // gives "<Control>plus".
    if (accelerator[i] == '+' && i > start) {
      parts.emplace_back(accelerator.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < accelerator.size()) parts.emplace_back(accelerator.substr(start));
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = parts[i];
    // The cast comes first because tolower is undefined for a negative char.
    for (auto& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control")
      out += "<Control>";
    else if (m == "shift")
      out += "<Shift>";
    else if (m == "alt" || m == "option")
      out += "<Alt>";
    else if (m == "super" || m == "meta")
      out += "<Super>";
    else
      return std::nullopt;
  }
  const std::string& key = parts.back();
  static const std::pair<std::string_view, std::string_view> kNamed[] = {
      {",", "comma"},     {".", "period"},  {"-", "minus"},     {"=", "equal"},    {"+", "plus"},      {"/", "slash"},
      {";", "semicolon"}, {"Plus", "plus"}, {"Space", "space"}, {"Esc", "Escape"}, {"Enter", "Return"}};
  // Looked up before the checks below, which would refuse "," as not alphanumeric and let "Esc"
  // through untranslated. These names are case-sensitive.
  for (const auto& [from, to] : kNamed) {
    if (key == from) return out + std::string(to);
  }
  if (key.size() == 1) {
    if (!std::isalnum(static_cast<unsigned char>(key[0]))) return std::nullopt;
    return out + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))));
  }
  // Longer names pass unchanged, without a check that GTK knows them. Letters and digits only, so
  // a key cannot bring in '<' or '>' and be read as another modifier.
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  return out + key;  // F4, Delete, Escape, ...
}

}  // namespace corvu::shell::gtk
