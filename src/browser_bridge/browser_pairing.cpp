/*
 * Answers a set of browser commands without driving a browser: fixed refusals, an empty tab list,
 * a nothing-playing record and a record of the desktop's default browser. That last one is worked
 * out anew at each call: default_browser_record runs xdg-settings through a replaceable runner,
 * takes the first non-blank line and hands it to classify_default_browser. A runner error or blank
 * output is classified as an empty id, so the caller still gets a record and not an error.
 */
#include "browser_bridge/browser_pairing.h"
#include "common/json_limits.h"
#include "common/utf8.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "common/browsers.h"
#include "platform/process/process.h"

namespace corvu::browser_bridge {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Result<std::string> run_for_output(const std::vector<std::string>& argv) {
  // The answer is one short line; a hung helper must not hold the main thread.
  auto run = process::run_command(argv, std::chrono::seconds(10));
  if (!run.ok()) return Error(run.error().message);
  // A run that ended without an exit status counts as a failure, just like a nonzero code.
  if (!run->status || run->status->code != 0) return Error("the program failed");
  constexpr std::size_t kMaxOutput = 64 * 1024;
  // Longer output is cut, not refused: the reader stops at the first non-blank line anyway.
  if (run->out.size() > kMaxOutput) run->out.resize(kMaxOutput);
  return std::move(run->out);
}

OrderedJson record(std::string bundle_id, std::string name, std::string engine, bool paired) {
  OrderedJson j = OrderedJson::object();
  j["bundle_id"] = std::move(bundle_id);
  j["name"] = std::move(name);
  j["engine"] = std::move(engine);
  j["paired"] = paired;
  return j;
}

}  // namespace

OutputRunner default_output_runner() { return run_for_output; }

// Matching uses a trimmed, lower-cased copy, while the record keeps desktop_id as it was passed:
// "Firefox.desktop" gives that same bundle_id and the name "Firefox". Only a Chromium kind takes
// over `connected`; the other records say unpaired even while a session is open.
OrderedJson classify_default_browser(std::string_view desktop_id, bool connected) {
  std::string id = lower_ascii(utf8::trim_ascii(desktop_id));
  if (id.empty()) return record("", "Default browser", "unsupported", false);
  auto kind = browsers::chromium_browser_kind(id);
  // A default browser's id that names no known package still counts by its leading name
  // ("chromebeta.desktop").
  static constexpr std::pair<std::string_view, browsers::BrowserKind> kPrefixes[] = {
      {"chrome", browsers::BrowserKind::chrome}, {"msedge", browsers::BrowserKind::edge},
      {"microsoftedge", browsers::BrowserKind::edge}, {"brave", browsers::BrowserKind::brave},
      {"opera", browsers::BrowserKind::opera},   {"arc", browsers::BrowserKind::arc},
  };
  // A match from chromium_browser_kind wins, because the loop sets kind only while it is empty.
  for (const auto& [prefix, k] : kPrefixes)
    if (!kind && id.starts_with(prefix)) kind = k;
  if (kind) return record(std::string(desktop_id), std::string(browsers::display_name(*kind)), "chromium", connected);
  if (id.starts_with("firefox") || id.starts_with("org.mozilla.firefox") || id.starts_with("firefox_"))
    return record(std::string(desktop_id), "Firefox", "unsupported", false);
  // With no display name known, the id doubles as the name.
  return record(std::string(desktop_id), std::string(desktop_id), "unsupported", false);
}

OrderedJson default_browser_record(const DefaultBrowserOptions& options) {
  auto runner = options.runner ? options.runner : default_output_runner();
  bool connected = options.bridge_connected ? options.bridge_connected() : false;
  auto out = runner({"xdg-settings", "get", "default-web-browser"});
  if (!out.ok()) return classify_default_browser("", false);
  // The first non-empty line is the desktop entry id.
  std::string_view text = out.value();
  // For "\nfirefox.desktop\n" the first pass sees a blank line and drops one character, and the
  // second returns the id. The npos check must come before remove_prefix: npos + 1 wraps to 0, and
  // the loop would never advance.
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = utf8::trim_ascii(text.substr(0, nl));
    if (!line.empty()) return classify_default_browser(line, connected);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return classify_default_browser("", false);
}

void bind_fixed_browser_commands(cmd::CommandBinder& binder, DefaultBrowserOptions options) {
  static constexpr std::string_view kRefused[] = {
      "browser_open_page",     "browser_navigate",      "browser_show_tab",     "browser_close_tab",
      "browser_current_page",  "browser_read_page",     "browser_find_element", "browser_click",
      "browser_fill",          "browser_select",        "browser_hover",        "browser_press_keys",
      "browser_evaluate",      "browser_go_back",       "browser_read_console", "browser_set_viewport",
      "browser_handle_dialog", "browser_wait_for_load", "browser_scroll",
  };
  for (auto name : kRefused)
    binder.bind(name, [](const cmd::Call&) -> cmd::CommandResult { return Error(std::string(kSafariNotice)); });
  binder.bind("browser_list_tabs", [](const cmd::Call&) -> cmd::CommandResult { return OrderedJson::array(); });
  binder.bind("browser_media_playing", [](const cmd::Call&) -> cmd::CommandResult {
    OrderedJson j = OrderedJson::object();
    j["playing"] = false;
    j["owner"] = nullptr;
    j["handle"] = nullptr;
    j["title"] = nullptr;
    return j;
  });
  // The handler owns the options and asks the desktop again on each call, so a changed default
  // browser shows without a restart. The call blocks while the runner works.
  binder.bind("browser_default", [options = std::move(options)](const cmd::Call&) -> cmd::CommandResult {
    return default_browser_record(options);
  });
}

}  // namespace corvu::browser_bridge
