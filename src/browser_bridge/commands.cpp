/*
 * Carries out the chromium_* commands by turning them into extension operations and scripts
 * evaluated in a page. run_browser_command finds a body by name and hands it a Ctx; the usual path
 * then leads through frame(), which starts the relay, checks session and consent and turns the
 * caller's handle into a tab id, and on to send_op or eval_in_tab for the round trip. The commands
 * share the bridge's tab table, which they touch in short locked steps between round trips. Bodies
 * block, so bind_browser_commands posts them to the blocking pool.
 */
#include "browser_bridge/commands.h"

#include <thread>
#include <unordered_map>

#include <boost/asio/post.hpp>

#include "browser_bridge/page_scripts.h"
#include "common/json_limits.h"
#include "common/runtime.h"
#include "permissions/grant_requests.h"

namespace corvu::browser_bridge {
namespace {

using cmd::Call;
using cmd::CommandResult;

// What a body needs for one call. The bridge and hooks are borrowed, so both must outlive the
// call.
struct Ctx {
  Bridge& bridge;
  const BrowserCommandHooks& hooks;
  shell::AppHandle* app;
  std::optional<std::string> actor;  // the companion the command names, for the consent card
};

// The companion a command acts for: its "actor", else the "owner" it opens or shows a tab for.
std::optional<std::string> command_actor(const Call& call) {
  // An empty value falls through to the next key: an actor of "" with an owner of "c1" gives "c1".
  for (const char* key : {"actor", "owner"}) {
    if (!call.args.has(key)) continue;
    try {
      auto v = call.args.opt_text(key);
      if (v && !v->empty()) return v;
    } catch (...) {
      // A key the command does not take is ignored whatever it holds.
    }
  }
  return std::nullopt;
}

// The action gate of every driving browser command, before anything reaches the browser.
Result<void> machine_gate(const Ctx& c) {
  // An exception in the hook becomes an error, so a gate that breaks refuses the command. A hook
  // that is not set lets it pass, unlike a missing browser_grant in run_gate.
  try {
    if (c.hooks.machine_gate) return c.hooks.machine_gate();
    return ok();
  } catch (...) {
    return Error("The action gate did not finish.");
  }
}

// The order counts: without a session nothing is asked, and the machine gate must pass before the
// grant hook is called. The kind is read from the bridge so that the grant concerns the browser
// that is linked now.
Result<void> run_gate(const Ctx& c, const std::string& action) {
  if (!c.bridge.connected()) return Error(std::string(kNoSessionText));
  BrowserKind kind = c.bridge.browser_kind();
  CORVU_TRY_VOID(machine_gate(c));
  try {
    // Without the program's grant check (bound with the platform record) no card can be asked for.
    if (!c.hooks.browser_grant) return Error("Consent cards are not available yet \u2014 the app is still starting.");
    return c.hooks.browser_grant(c.app, kind, action, c.actor);
  } catch (...) {
    return Error("The action gate did not finish.");
  }
}

// Relay, gate and (when given) the handle: the common frame of every page command.
Result<std::int64_t> frame(const Ctx& c, const std::string& action, const std::string& handle) {
  // The handle is resolved last, so the tab id comes from the table as it stands after the gates,
  // and a bad handle is reported only once they have passed.
  CORVU_TRY(auto code, c.bridge.ensure_relay(c.app));
  (void)code;
  CORVU_TRY_VOID(run_gate(c, action));
  return c.bridge.tab_id_for_handle(handle);
}

// The page's answer travels as one string value; JSON inside it is not unpacked for the caller.
CommandResult text_reply(Result<std::string> r) {
  if (!r.ok()) return std::move(r).error();
  return OrderedJson(std::move(r).value());
}

Json tab_op(std::string_view op, std::int64_t tab) {
  Json j = Json::object();
  j["op"] = op;
  j["tabId"] = tab;
  return j;
}

// The caller has already built the script, so the arguments that went into it are read before the
// relay or a gate comes into play.
CommandResult eval_command(const Ctx& c, const Call& call, const std::string& action, std::string script) {
  CORVU_TRY(auto tab, frame(c, action, call.args.text("handle")));
  return text_reply(c.bridge.eval_in_tab(tab, std::move(script)));
}

// A ref of an element inside a frame names the frame: "f<frame id>:ref_<n>". Refs of the top
// document keep their plain form.
struct FramedRef {
  std::int64_t frame = 0;
  std::optional<std::string> ref;
};
// "f12:ref_3" gives frame 12 and "ref_3". A plain "ref_3", or a malformed "f:ref_3" or "fx:ref_3",
// comes back whole with frame 0, the top document, and is left for the page script to judge.
FramedRef split_ref(const std::optional<std::string>& ref) {
  if (!ref || ref->size() < 3 || (*ref)[0] != 'f') return {0, ref};
  auto colon = ref->find(':');
  // A colon at index 19 leaves 18 digits at most, which fit a signed 64-bit integer, so the loop
  // below needs no overflow check.
  if (colon == std::string::npos || colon == 1 || colon > 19) return {0, ref};
  std::int64_t frame = 0;
  for (std::size_t i = 1; i < colon; ++i) {
    char d = (*ref)[i];
    if (d < '0' || d > '9') return {0, ref};
    frame = frame * 10 + (d - '0');
  }
  return {frame, ref->substr(colon + 1)};
}
// Writes the prefix that split_ref takes apart; the two must change together.
std::string frame_prefix(std::int64_t frame) { return "f" + std::to_string(frame) + ":"; }

// The frames of a tab that the extension reaches, besides its top document; none when the
// extension cannot say (an older one).
constexpr std::size_t kMaxFrames = 20;
std::vector<std::pair<std::int64_t, std::string>> tab_frames(const Ctx& c, std::int64_t tab) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  Json op = tab_op("frames", tab);
  auto listed = c.bridge.send_op(std::move(op));
  // A failed request and a page without frames look the same to callers: both give an empty list,
  // and the top document's answer stands alone.
  if (!listed.ok() || !listed->is_array()) return out;
  for (const auto& f : *listed) {
    // The contains() test has to come first, because operator[] on a const object must not be
    // given a missing key.
    if (!f.is_object() || !f.contains("frameId") || !f["frameId"].is_number_integer()) continue;
    auto id = f["frameId"].get<std::int64_t>();
    // Frame 0 is the top document, which callers evaluate themselves; listing it would report its
    // elements twice.
    if (id == 0) continue;
    out.emplace_back(id, f.value("url", std::string()));
    if (out.size() >= kMaxFrames) break;
  }
  return out;
}

// Whether an eval failed because a JavaScript dialog holds the page (the extension's sentence).
bool dialog_holds_page(const Result<std::string>& r) {
  // This depends on the wording of the extension's error. If that sentence changes, wait_for_load
  // no longer stops early for a dialog and polls until its deadline.
  return !r.ok() && r.error().message.starts_with("A JavaScript ") &&
         r.error().message.find(" dialog is open on this page") != std::string::npos;
}

// Tests presence, not content: whether a given ref, selector or text finds anything is left to the
// page script.
bool no_target(const Call& call) {
  return !call.args.has("elementRef") && !call.args.has("selector") && !call.args.has("text");
}

CommandResult open_page(const Ctx& c, const Call& call) {
  std::string url = call.args.text("url");
  bool background = call.args.boolean("background");
  std::string owner = call.args.opt_text("owner").value_or("");
  CORVU_TRY(auto code, c.bridge.ensure_relay(c.app));
  (void)code;
  // The gates answer before the address check, so a refused grant is reported first, and a
  // non-http address is turned down before any operation is sent.
  CORVU_TRY_VOID(run_gate(c, "Opening " + url));
  if (!is_http_url(url)) return Error(std::string(kOnlyHttpText));
  Json op = Json::object();
  op["op"] = "open";
  op["url"] = url;
  op["foreground"] = !background;
  op["owner"] = owner;
  CORVU_TRY(Json result, c.bridge.send_op(std::move(op)));
  // Only an integer counts as a tab id. An answer such as "12" in quotes or 12.5 leaves this
  // empty, and the command ends in the error below without adding a row to the table.
  std::optional<std::int64_t> tab;
  if (result.is_object()) {
    auto it = result.find("tabId");
    // An unsigned value counts only while it fits a signed one.
    if (it != result.end() && it->is_number_integer() &&
        (!it->is_number_unsigned() || it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)))
      tab = it->get<std::int64_t>();
  }
  if (!tab) return Error("The browser did not report a tab.");
  std::string handle = new_tab_handle();
  // The row is added once the browser has reported the tab, and later commands find the tab id
  // through it. The address kept is the one asked for, not one the page may redirect to.
  c.bridge.with_tabs([&](std::vector<TabRecord>& tabs) { tabs.push_back(TabRecord{handle, url, owner, *tab}); });
  OrderedJson reply = OrderedJson::object();
  reply["handle"] = handle;
  reply["result"] = "Opened " + url + (background ? " in the background" : " \u2014 front and center");
  return reply;
}

CommandResult navigate(const Ctx& c, const Call& call) {
  std::string handle = call.args.text("handle");
  std::string url = call.args.text("url");
  CORVU_TRY(auto code, c.bridge.ensure_relay(c.app));
  (void)code;
  CORVU_TRY_VOID(run_gate(c, "Going to " + url));
  if (!is_http_url(url)) return Error(std::string(kOnlyHttpText));
  // The steps of frame() are written out in this command because the address check sits between
  // the gates and the lookup.
  CORVU_TRY(auto tab, c.bridge.tab_id_for_handle(handle));
  Json op = tab_op("navigate", tab);
  op["url"] = url;
  CORVU_TRY(Json ignored, c.bridge.send_op(std::move(op)));
  (void)ignored;
  // The lock was not held during the round trip, so the row is searched again by handle. It may
  // have moved or gone by now; if it is gone, nothing is written.
  c.bridge.with_tabs([&](std::vector<TabRecord>& tabs) {
    for (auto& t : tabs)
      if (t.handle == handle) {
        t.url = url;
        break;
      }
  });
  return OrderedJson("Navigating.");
}

CommandResult show_tab(const Ctx& c, const Call& call) {
  std::string handle = call.args.text("handle");
  auto owner = call.args.opt_text("owner");
  CORVU_TRY(auto tab, frame(c, "Showing a page", handle));
  // A named owner must equal the recorded one, so a tab opened without an owner is refused as
  // well. When the caller names no owner, the check is skipped.
  if (owner && !owner->empty()) {
    auto recorded = c.bridge.tab_owner_for_handle(handle);
    if (!recorded || *recorded != *owner)
      return Error("That tab belongs to a different companion \u2014 list your own tabs and try again.");
  }
  CORVU_TRY(Json ignored, c.bridge.send_op(tab_op("show", tab)));
  (void)ignored;
  return OrderedJson("It's on screen.");
}

CommandResult close_tab(const Ctx& c, const Call& call) {
  std::string handle = call.args.text("handle");
  CORVU_TRY(auto tab, frame(c, "Closing a tab", handle));
  CORVU_TRY(Json ignored, c.bridge.send_op(tab_op("close", tab)));
  (void)ignored;
  // The row goes only after the close operation has succeeded. If it fails, CORVU_TRY returns
  // earlier and the handle stays in the table for another try.
  c.bridge.with_tabs([&](std::vector<TabRecord>& tabs) { remove_tab_by_handle(tabs, handle); });
  return OrderedJson("Closed.");
}

CommandResult list_tabs(const Ctx& c, const Call& call) {
  auto owner = call.args.opt_text("owner");
  CORVU_TRY(auto code, c.bridge.ensure_relay(c.app));
  (void)code;
  // Listing needs a session but passes neither gate, so no consent is asked for here.
  if (!c.bridge.connected()) return Error(std::string(kNoSessionText));
  CORVU_TRY(Json listed, c.bridge.send_op(Json{{"op", "list"}}));
  // Reconciling works on the bridge's own table and so affects later commands; an answer that is
  // not an array leaves the table as it is. Both return paths hand back a copy, so the rows can be
  // read after the lock is released.
  auto records = c.bridge.with_tabs([&](std::vector<TabRecord>& tabs) {
    if (listed.is_array()) reconcile_tabs(tabs, listed);
    if (owner && !owner->empty()) return collect_owned_tabs(tabs, *owner);
    return tabs;
  });
  OrderedJson out = OrderedJson::array();
  for (const auto& t : records) {
    OrderedJson e = OrderedJson::object();
    e["handle"] = t.handle;
    e["url"] = t.url;
    out.push_back(std::move(e));
  }
  return out;
}

CommandResult current_page(const Ctx& c, const Call&) {
  CORVU_TRY(auto code, c.bridge.ensure_relay(c.app));
  (void)code;
  if (!c.bridge.connected()) return Error(std::string(kNoSessionText));
  // Only the machine gate runs here; browser_grant is not called. There is no handle either, since
  // the page in front need not be one the program opened.
  CORVU_TRY_VOID(machine_gate(c));
  std::string browser(display_name(c.bridge.browser_kind()));
  auto result = c.bridge.send_op(Json{{"op", "current"}});
  if (!result.ok()) {
    // Part of the error text tells an extension that does not know "current" from one that knows
    // it and failed.
    if (result.error().message.find("Unknown command") != std::string::npos)
      return Error(
          "Reading the user's current tab needs the Corvu OS browser extension 1.1.2 or newer \u2014 ask them to "
          "paste the link instead (or update the extension at chrome://extensions).");
    return std::move(result).error();
  }
  // A missing or non-text field reads as empty. For the title that is passed on as it is; for the
  // url it means no page is open.
  auto field = [&](const char* key) {
    if (!result->is_object()) return std::string();
    auto it = result->find(key);
    return it != result->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string url = field("url");
  if (url.empty()) return Error(browser + " has no page open in front.");
  OrderedJson out = OrderedJson::object();
  out["browser"] = browser;
  out["url"] = url;
  out["title"] = field("title");
  return out;
}

// A page's answer read within the nesting limit; text that is not JSON, or nests too deep, reads
// as discarded.
Json parse_answer(std::string_view text) {
  auto doc = parse_json_limited(text);
  // A discarded value is neither an object nor an array, so the callers' type checks turn it down
  // without a test of their own.
  return doc ? std::move(doc).value() : Json(Json::value_t::discarded);
}

// A page answer read keeping its key order, or discarded.
OrderedJson parse_ordered(std::string_view text) {
  auto doc = parse_ordered_json_limited(text);
  return doc ? std::move(doc).value() : OrderedJson(OrderedJson::value_t::discarded);
}
// The replace handler swaps invalid UTF-8 for a substitute character; the library's default would
// throw on it.
std::string dump_answer(const OrderedJson& j) { return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

// Element rows of a frame's answer take the frame's ref prefix and its address.
void mark_rows(OrderedJson& rows, std::int64_t frame, const std::string& url) {
  // In frame 12 the ref "ref_3" becomes "f12:ref_3", which split_ref later takes apart to send a
  // click or fill back to that frame. Rows without a text ref stay unchanged and get no frame
  // address.
  if (!rows.is_array()) return;
  for (auto& row : rows) {
    if (!row.is_object() || !row.contains("ref") || !row["ref"].is_string()) continue;
    row["ref"] = frame_prefix(frame) + row["ref"].get<std::string>();
    row["frame"] = url;
  }
}

// Tries a click script in the page first; if that does not report success, locates the element and
// has the extension click at its coordinates. "native" skips the first try. A ref inside a frame
// gets the script alone, so "native" has no effect there.
CommandResult click(const Ctx& c, const Call& call) {
  if (no_target(call)) return Error("Give an element ref, a selector, or the visible text to click.");
  auto framed = split_ref(call.args.opt_text("elementRef"));
  auto ref = framed.ref;
  auto sel = call.args.opt_text("selector");
  auto txt = call.args.opt_text("text");
  CORVU_TRY(auto tab, frame(c, "Clicking on a page", call.args.text("handle")));
  if (framed.frame != 0) {
    // In a frame the synthetic click is the click: its point is in the frame's own viewport,
    // which the trusted click at the tab's coordinates would miss.
    CORVU_TRY(auto answer, c.bridge.eval_in_tab(tab, click_script(ref, sel, txt), framed.frame));
    Json parsed = parse_answer(answer);
    if (parsed.is_object() && parsed.value("ok", false) == true) return OrderedJson(std::move(answer));
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string())
      return Error(parsed["error"].get<std::string>());
    return Error("no element matched");
  }
  // Only ok: true ends the command here. Any other answer, even an unreadable one, moves on to the
  // trusted click, while a failed evaluation returns its error at once.
  if (!call.args.opt_bool("native").value_or(false)) {
    CORVU_TRY(auto answer, c.bridge.eval_in_tab(tab, click_script(ref, sel, txt)));
    Json parsed = parse_answer(answer);
    if (parsed.is_object() && parsed.contains("ok") && parsed["ok"].is_boolean() && parsed["ok"].get<bool>())
      return OrderedJson(std::move(answer));
  }
  // The same target is looked up once more, because the trusted click needs a point and the reply
  // needs a label; both come from this answer.
  CORVU_TRY(auto located, c.bridge.eval_in_tab(tab, locate_point_script(ref, sel, txt)));
  Json at = parse_answer(located);
  if (at.is_discarded()) return Error("Could not locate that element on the page.");
  if (!at.is_object() || !at.contains("ok") || !at["ok"].is_boolean() || !at["ok"].get<bool>()) {
    if (at.is_object() && at.contains("error") && at["error"].is_string()) return Error(at["error"].get<std::string>());
    return Error("no element matched");
  }
  auto number = [&](const char* key) {
    auto it = at.find(key);
    return it != at.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  Json op = tab_op("trusted_click", tab);
  op["x"] = number("x");
  op["y"] = number("y");
  CORVU_TRY(Json ignored, c.bridge.send_op(std::move(op)));
  (void)ignored;
  Json answer = Json::object();  // sorted keys: clicked, ok, via
  answer["clicked"] = at.contains("label") && at["label"].is_string() ? at["label"].get<std::string>() : std::string();
  answer["ok"] = true;
  answer["via"] = "trusted click";
  // Dumped to text so that both ways of clicking answer with JSON inside a string.
  return OrderedJson(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
}

CommandResult fill(const Ctx& c, const Call& call) {
  auto parsed = parse_json_limited(call.args.text("fields"));
  // Too deep nesting keeps its own sentence, recognised by comparing messages; other parse
  // failures get the array message below.
  if (!parsed && parsed.error().message == json_too_deep_sentence()) return std::move(parsed).error();
  if (!parsed || !parsed->is_array()) return Error("fields must be a JSON array of {selector, value}.");
  const Json& fields = *parsed;
  // A single framed ref sends the whole form down the entry-by-entry path. Without one, a single
  // script fills all fields in one round trip.
  bool in_frames = false;
  for (const auto& f : fields)
    if (f.is_object() && f.contains("ref") && f["ref"].is_string() && split_ref(f["ref"].get<std::string>()).frame != 0)
      in_frames = true;
  if (!in_frames) {
    // Written back in the caller's key order would not matter: the script reads keys by name.
    std::string literal = fields.dump(-1, ' ', false, Json::error_handler_t::replace);
    return eval_command(c, call, "Filling a form", fill_script(literal));
  }
  // Entries whose refs name frames are filled in their frames, one by one, in entry order.
  CORVU_TRY(auto tab, frame(c, "Filling a form", call.args.text("handle")));
  OrderedJson out = OrderedJson::array();
  for (const auto& f : fields) {
    // A copy, because the ref is rewritten below and fields is const.
    Json entry = f;
    std::int64_t frame_id = 0;
    std::string shown;
    if (entry.is_object() && entry.contains("ref") && entry["ref"].is_string()) {
      shown = entry["ref"].get<std::string>();
      auto split = split_ref(shown);
      frame_id = split.frame;
      // split_ref was given a ref and so returns one in each of its branches, which makes the
      // dereference valid.
      entry["ref"] = *split.ref;
    }
    Json one = Json::array({entry});
    CORVU_TRY(auto answer, c.bridge.eval_in_tab(
                               tab, fill_script(one.dump(-1, ' ', false, Json::error_handler_t::replace)), frame_id));
    OrderedJson rows = parse_ordered(answer);
    // An answer that is not a filled list of rows ends the loop and is returned alone. Entries
    // handled before it stay filled in the page, as they do when an evaluation fails.
    if (!rows.is_array() || rows.empty()) return OrderedJson(std::move(answer));
    // The script was given "ref_3" and may name it in its row, but the caller sent "f12:ref_3" and
    // gets that form back. A row that names something else is left alone.
    if (!shown.empty() && rows[0].is_object() && rows[0].contains("selector") &&
        rows[0]["selector"] == *split_ref(shown).ref)
      rows[0]["selector"] = shown;
    out.push_back(rows[0]);
  }
  return OrderedJson(dump_answer(out));
}

CommandResult select(const Ctx& c, const Call& call) {
  auto framed = split_ref(call.args.opt_text("elementRef"));
  auto sel = call.args.opt_text("selector");
  // A missing target is refused before the relay starts or consent is asked for.
  if (!framed.ref && !sel) return Error("Give an element ref or a selector for the dropdown.");
  CORVU_TRY(auto tab, frame(c, "Choosing an option", call.args.text("handle")));
  return text_reply(c.bridge.eval_in_tab(tab, select_script(framed.ref, sel, call.args.text("value")), framed.frame));
}

CommandResult hover(const Ctx& c, const Call& call) {
  if (no_target(call)) return Error("Give an element ref, a selector, or the visible text to hover over.");
  auto framed = split_ref(call.args.opt_text("elementRef"));
  CORVU_TRY(auto tab, frame(c, "Hovering on a page", call.args.text("handle")));
  return text_reply(c.bridge.eval_in_tab(
      tab, hover_script(framed.ref, call.args.opt_text("selector"), call.args.opt_text("text")), framed.frame));
}

CommandResult press_keys(const Ctx& c, const Call& call) {
  auto keys = call.args.texts("keys");
  if (keys.empty()) return Error("Give at least one key to press.");
  // The keys reach the script builder as a JSON array, so quotes and backslashes in a key arrive
  // escaped.
  Json list = keys;
  return eval_command(c, call, "Pressing keys on a page",
                      press_keys_script(list.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

CommandResult scroll(const Ctx& c, const Call& call) {
  return eval_command(c, call, "Scrolling", scroll_script(call.args.integer("dy")));
}

// Both caps go to the page script for each document, and read_page applies them again to the
// merged answer. A page that already has 150 elements leaves no room for those of its frames.
constexpr std::size_t kTextCap = 15000;
constexpr std::size_t kElementCap = 150;

// The top document's answer, with each frame's elements after its own (refs naming the frame)
// and each frame's text after the page's, within the same caps.
CommandResult read_page(const Ctx& c, const Call& call) {
  CORVU_TRY(auto tab, frame(c, "Reading a page", call.args.text("handle")));
  auto top = c.bridge.eval_in_tab(tab, read_page_script(kTextCap, kElementCap));
  if (!top.ok()) return std::move(top).error();
  auto frames = tab_frames(c, tab);
  // Without frames the page's text is passed on as received, neither parsed nor written out again.
  if (frames.empty()) return OrderedJson(std::move(top).value());
  OrderedJson page = parse_ordered(*top);
  if (!page.is_object() || !page.contains("elements") || !page["elements"].is_array() || !page.contains("text") ||
      !page["text"].is_string())
    return OrderedJson(std::move(top).value());
  std::string text = page["text"];
  for (const auto& [id, url] : frames) {
    auto answer = c.bridge.eval_in_tab(tab, read_page_script(kTextCap, kElementCap), id);
    if (!answer.ok()) continue;  // a frame that went away, or is held: the page's own answer stands
    OrderedJson part = parse_ordered(*answer);
    if (!part.is_object()) continue;
    if (part.contains("elements")) {
      mark_rows(part["elements"], id, url);
      for (auto& row : part["elements"]) {
        if (page["elements"].size() >= kElementCap) break;
        page["elements"].push_back(row);
      }
    }
    // The test looks at the length so far, so one frame may push the text over the cap: at 14900
    // bytes a frame's text is still added, at 15000 none is. The cut after the loop brings it
    // back.
    if (part.contains("text") && part["text"].is_string() && !part["text"].get<std::string>().empty() &&
        text.size() < kTextCap) {
      text += "\n\n[frame " + url + "]\n" + part["text"].get<std::string>();
    }
  }
  // The cap counts UTF-16 code units in the page; here bytes, which only cuts sooner.
  if (text.size() > kTextCap) {
    // The loop steps back over UTF-8 continuation bytes so that no character is split. If index
    // 15000 holds the last byte of a three-byte character, cut moves to 14998, where that
    // character begins, and the resize drops it whole.
    std::size_t cut = kTextCap;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  page["text"] = text;
  return OrderedJson(dump_answer(page));
}

// The top document's answer, unless frames hold matches: then the matches of every document, the
// page's first, refs naming their frames.
CommandResult find_element(const Ctx& c, const Call& call) {
  std::string handle = call.args.text("handle");
  std::string query = call.args.text("query");
  constexpr std::size_t kLimit = 20;
  CORVU_TRY(auto tab, frame(c, "Finding an element", handle));
  auto top = c.bridge.eval_in_tab(tab, find_element_script(query, kLimit));
  if (!top.ok()) return std::move(top).error();
  auto frames = tab_frames(c, tab);
  if (frames.empty()) return OrderedJson(std::move(top).value());
  std::vector<OrderedJson> answers;
  // The page's answer goes in first even when it cannot be read, since the later checks skip a
  // discarded value. This order puts the page's matches ahead of those of the frames.
  answers.push_back(parse_ordered(*top));
  for (const auto& [id, url] : frames) {
    auto answer = c.bridge.eval_in_tab(tab, find_element_script(query, kLimit), id);
    if (!answer.ok()) continue;
    OrderedJson part = parse_ordered(*answer);
    if (!part.is_object()) continue;
    if (part.contains("matches")) mark_rows(part["matches"], id, url);
    if (part.contains("candidates")) mark_rows(part["candidates"], id, url);
    answers.push_back(std::move(part));
  }
  auto ok = [](const OrderedJson& a) { return a.is_object() && a.value("ok", false) == true; };
  // The first pass finds out whether there are matches at all and whether each successful answer
  // carries a note, the mark of an every-word match. The reply's own list is built in a second
  // pass, once it is known which answers count.
  OrderedJson matches = OrderedJson::array();
  bool every_word = true;
  for (const auto& a : answers) {
    if (!ok(a)) continue;
    every_word = every_word && a.contains("note");
    for (const auto& m : a["matches"])
      if (matches.size() < kLimit) matches.push_back(m);
  }
  if (!matches.empty()) {
    // Phrase matches in any document outrank every-word matches in another.
    bool any_phrase = false;
    for (const auto& a : answers) any_phrase = any_phrase || (ok(a) && !a.contains("note"));
    OrderedJson out = OrderedJson::object();
    out["ok"] = true;
    out["matches"] = OrderedJson::array();
    for (const auto& a : answers) {
      // If the page has five matches with a note and a frame has two without one, only the frame's
      // two are returned, and the reply has no note.
      if (!ok(a) || (any_phrase && a.contains("note"))) continue;
      for (const auto& m : a["matches"])
        if (out["matches"].size() < kLimit) out["matches"].push_back(m);
    }
    if (!any_phrase && every_word) out["note"] = "matched every word of the query, not the exact phrase";
    return OrderedJson(dump_answer(out));
  }
  OrderedJson candidates = OrderedJson::array();
  OrderedJson with_candidates;
  for (const auto& a : answers) {
    if (!a.is_object() || !a.contains("candidates")) continue;
    if (with_candidates.is_null()) with_candidates = a;
    for (const auto& m : a["candidates"])
      if (candidates.size() < 8) candidates.push_back(m);
  }
  // The first answer with candidates supplies the other keys of the reply. Its list is replaced by
  // up to eight candidates gathered from the documents in order.
  if (!with_candidates.is_null()) {
    with_candidates["candidates"] = candidates;
    return OrderedJson(dump_answer(with_candidates));
  }
  // Neither matches nor candidates turned up, so the page's own answer stands.
  return OrderedJson(std::move(top).value());
}

CommandResult wait_for_load(const Ctx& c, const Call& call) {
  CORVU_TRY(auto tab, frame(c, "Waiting for a page", call.args.text("handle")));
  // The wait is counted from here, after the gates, on a clock that changes to the system time do
  // not affect.
  auto deadline = std::chrono::steady_clock::now() + c.hooks.load_wait;
  // The deadline is checked after the probe, so at least one probe runs even with a load_wait of
  // zero. A failed probe does not end the wait early unless a dialog holds the page. At the
  // deadline the last answer is returned as it is, so a successful reply may still report a page
  // that is not ready.
  for (;;) {
    auto answer = c.bridge.eval_in_tab(tab, std::string(kReadyStateProbe));
    if (answer.ok()) {
      // The probe's own JSON decides: a title or address holding the word must not count.
      Json parsed = parse_answer(*answer);
      if (parsed.is_object() && parsed.contains("ready") && parsed["ready"] == "complete")
        return OrderedJson(std::move(answer).value());
    }
    // A dialog holds the page until someone answers it: waiting on would only freeze the tab.
    if (dialog_holds_page(answer) || std::chrono::steady_clock::now() >= deadline) return text_reply(std::move(answer));
    std::this_thread::sleep_for(c.hooks.load_poll);
  }
}

CommandResult go_back(const Ctx& c, const Call& call) {
  return eval_command(c, call, "Going back", std::string(kGoBackScript));
}

CommandResult evaluate(const Ctx& c, const Call& call) {
  std::string script = call.args.text("script");
  // The caller's script is checked before it is wrapped, so the wrapper's own code plays no part
  // in the result, and before any gate runs.
  if (auto kind = script_touches_storage(script)) return Error(storage_refusal(*kind));
  return eval_command(c, call, "Running a page script", wrap_eval_script(script, 30000));
}

CommandResult read_console(const Ctx& c, const Call& call) {
  return eval_command(c, call, "Reading the console", std::string(kConsoleHookScript));
}

CommandResult set_viewport(const Ctx& c, const Call& call) {
  // Sizes out of range are pulled in, not refused: 100 by 5000 becomes 320 by 2400.
  std::uint32_t width = std::clamp<std::uint32_t>(call.args.uint32("width"), 320, 3840);
  std::uint32_t height = std::clamp<std::uint32_t>(call.args.uint32("height"), 240, 2400);
  CORVU_TRY(auto tab, frame(c, "Resizing the browser window", call.args.text("handle")));
  Json op = tab_op("resize", tab);
  op["width"] = width;
  op["height"] = height;
  CORVU_TRY(Json ignored, c.bridge.send_op(std::move(op)));
  (void)ignored;
  // The reply comes from a probe run after the resize, not from the numbers that were requested.
  return text_reply(c.bridge.eval_in_tab(tab, std::string(kViewportProbe)));
}

CommandResult handle_dialog(const Ctx& c, const Call& call) {
  std::string action = call.args.text("action");
  if (action != "accept" && action != "dismiss") return Error("action must be \"accept\" or \"dismiss\".");
  auto prompt_text = call.args.opt_text("promptText");
  CORVU_TRY(auto tab, frame(c, "Arming a dialog answer", call.args.text("handle")));
  // A dialog that holds the page now (one nobody armed for, like an alert on load) is answered
  // through the extension's debugger first; the page then runs the script that arms the rest.
  Json op = tab_op("dialog", tab);
  op["accept"] = action == "accept";
  if (prompt_text) op["promptText"] = *prompt_text;
  // The result is kept and not tried with CORVU_TRY: if this operation fails, the script below
  // still runs and its answer is returned alone.
  auto held = c.bridge.send_op(std::move(op));
  auto armed = c.bridge.eval_in_tab(tab, dialog_script(action == "accept", prompt_text));
  if (!armed.ok() || !held.ok() || !held->is_object()) return text_reply(std::move(armed));
  OrderedJson reply = parse_ordered(*armed);
  if (!reply.is_object() || !reply.contains("seen") || !reply["seen"].is_array()) return text_reply(std::move(armed));
  OrderedJson entry = OrderedJson::object();
  // The key depends on the type: a prompt gets "answered", an alert gets neither key, and other
  // types get "accepted". A confirm that was accepted gives type "confirm", its message and
  // accepted true.
  std::string type = held->value("type", std::string("alert"));
  entry["type"] = type;
  entry["message"] = held->value("message", std::string());
  if (type == "prompt")
    entry["answered"] = held->value("accepted", false);
  else if (type != "alert")
    entry["accepted"] = held->value("accepted", false);
  // The dialog handled through the extension goes ahead of the entries the page script reported.
  reply["seen"].insert(reply["seen"].begin(), std::move(entry));
  return OrderedJson(dump_answer(reply));
}

CommandResult pairing_code(const Ctx& c, const Call&) {
  // No session or consent is required, because this code is what a browser needs to open the first
  // session.
  CORVU_TRY(auto code, c.bridge.ensure_relay(c.app));
  return OrderedJson(std::move(code));
}

using Body = CommandResult (*)(const Ctx&, const Call&);
// The one table behind both registration and dispatch: a new row is enough to add a command. It is
// built once, on first use, and never changed afterwards, so pool threads can read it without a
// lock. The keys are views of string literals and stay valid.
const std::unordered_map<std::string_view, Body>& bodies() {
  static const std::unordered_map<std::string_view, Body> table = {
      {"chromium_pairing_code", pairing_code},
      {"chromium_open_page", open_page},
      {"chromium_navigate", navigate},
      {"chromium_show_tab", show_tab},
      {"chromium_close_tab", close_tab},
      {"chromium_list_tabs", list_tabs},
      {"chromium_current_page", current_page},
      {"chromium_read_page", read_page},
      {"chromium_find_element", find_element},
      {"chromium_click", click},
      {"chromium_fill", fill},
      {"chromium_select", select},
      {"chromium_hover", hover},
      {"chromium_press_keys", press_keys},
      {"chromium_evaluate", evaluate},
      {"chromium_go_back", go_back},
      {"chromium_read_console", read_console},
      {"chromium_set_viewport", set_viewport},
      {"chromium_handle_dialog", handle_dialog},
      {"chromium_wait_for_load", wait_for_load},
      {"chromium_scroll", scroll},
  };
  return table;
}

}  // namespace

// Runs the body on the calling thread and returns when it is done. The bridge is a parameter, so a
// caller can use one other than the process-wide bridge.
CommandResult run_browser_command(Bridge& bridge, const BrowserCommandHooks& hooks, const Call& call) {
  auto it = bodies().find(call.name);
  if (it == bodies().end()) return Error(call.name + " is not a browser command.");
  Ctx ctx{bridge, hooks, call.app, command_actor(call)};
  return it->second(ctx, call);
}

void bind_browser_commands(cmd::CommandBinder& binder, BrowserCommandHooks hooks) {
  // A pairing consent card succeeds once an extension session is open.
  permissions::set_browser_link_probe([] { return process_bridge().connected(); });
  // Handlers and posted tasks share ownership of the hooks, which therefore outlive this function.
  auto shared = std::make_shared<const BrowserCommandHooks>(std::move(hooks));
  for (const auto& [name, body] : bodies()) {
    (void)body;
    // Every body blocks: the async rows move to the blocking pool themselves.
    binder.bind_async(name, [shared](Call call, cmd::Reply reply) {
      // The handler returns before the task runs, so the call and the reply are moved into the
      // task, not referenced.
      boost::asio::post(runtime::blocking_pool(), [shared, call = std::move(call), reply = std::move(reply)]() mutable {
        reply(run_browser_command(process_bridge(), *shared, call));
      });
    });
  }
  // Bound directly, not through the pool: it only takes a snapshot of the bridge's status and
  // waits for no answer from the extension.
  binder.bind("chromium_status", [](const Call&) -> CommandResult {
    auto s = process_bridge().status();
    OrderedJson out = OrderedJson::object();
    out["connected"] = s.connected;
    out["browser"] = s.browser;
    return out;
  });
}

// The result is dropped here; a command that needs the relay calls ensure_relay itself, so a start
// that failed is tried again and reported there.
void relay_startup_task(shell::AppHandle* app) { (void)process_bridge().ensure_relay(app); }

}  // namespace corvu::browser_bridge
