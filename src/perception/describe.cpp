/*
 * Describes the applications on screen by their element trees and searches those trees for text. A
 * request naming an app goes straight to it; otherwise the display map is walked and one element
 * budget is shared among the readable apps, with a tree read once and referred to on later
 * monitors. Block-listed or unidentified apps yield a note or refusal instead of a tree. The
 * search runs on the result of a description, so the same rules and limits govern what it can
 * find.
 */
#include "perception/describe.h"

#include <algorithm>

#include "common/utf8.h"
#include "perception/text.h"
#include "perception/windows.h"
#include "permissions/blocklist.h"

namespace corvu::perception {
namespace {

constexpr const char* kOwnWindow =
    "Corvu OS's own window is never read, and no other app window is visible on screen right now. Open or name the "
    "app you want me to look at.";

// False for an app without a bundle_id, so callers have to test for a missing identity separately.
bool blocked(const RunningApp& a) { return a.bundle_id && permissions::is_blocklisted_app(*a.bundle_id); }

// The own-window and readability checks come before the snapshot, so a refused app's tree is never
// requested. The named app receives the whole budget.
Result<DescribeResult> describe_named(const Desktop& desktop, const std::string& wanted, std::uint64_t budget,
                                      bool monitor_given) {
  auto app = find_running_app(desktop, wanted);
  if (!app) return Error("No running app matches \"" + wanted + "\".");
  if (app->pid == own_process_id() || is_own(*app)) return Error(kOwnWindow);
  if (auto refusal = require_app_readable(app->bundle_id, app->name)) return Error(*refusal);
  CORVU_TRY(auto snapshot, uia_snapshot(desktop, app->pid, kSnapshotDepth, budget));

  // These placeholders remain when no window of the app can be placed on a display; real monitor
  // numbers start at 1, so 0 cannot be mistaken for one.
  DescribedDisplay entry{0, "monitor unknown", std::nullopt, {}};
  auto displays = list_displays(desktop);
  std::vector<Bounds> rects;
  rects.reserve(displays.size());
  // Kept parallel to `displays`, because best_display answers with an index into this list.
  for (const auto& d : displays) rects.push_back(d.bounds);
  for (const auto& w : list_windows(desktop)) {
    // The first listed window that has bounds and a best display decides the monitor; the app's
    // later windows are not considered.
    if (w.pid != app->pid || !w.bounds) continue;
    if (auto best = best_display(*w.bounds, rects)) {
      entry.monitor = displays[*best].monitor;
      entry.label = displays[*best].label;
      entry.bounds = displays[*best].bounds;
      break;
    }
  }
  entry.apps.push_back(DescribedApp{app->name, std::move(snapshot), std::nullopt});
  DescribeResult result;
  result.displays.push_back(std::move(entry));
  if (monitor_given)
    result.note =
        "An app was named, so the monitor argument was ignored \u2014 the answer says which monitor the app is on.";
  return result;
}

}  // namespace

std::optional<std::string> require_app_readable(const std::optional<std::string>& bundle_id,
                                                const std::optional<std::string>& name) {
  // An unknown identity counts as a refusal, since the block-list cannot be consulted without one.
  if (!bundle_id) return "That app could not be identified, so it was not read.";
  if (!permissions::is_blocklisted_app(*bundle_id)) return std::nullopt;
  std::string who = name && !utf8::trim(*name).empty() ? *name : "That app";
  return who +
         " is off limits \u2014 terminals, Windows Settings, the credential prompts and password managers are never "
         "readable, whatever the request.";
}

std::uint64_t element_budget(std::optional<std::uint64_t> requested) {
  std::uint64_t b = requested.value_or(kDefaultBudget);
  // No request gives 500, a request for 0 gives 1, and 5000 gives 2000.
  return std::clamp<std::uint64_t>(b, 1, kLargestBudget);
}

std::uint64_t budget_share(std::uint64_t budget, std::uint64_t readable_apps) {
  if (readable_apps == 0) return 0;
  // With a budget of 500, 4 apps get 125 each, while 20 apps would get 25 and are raised to 60.
  // Raised shares can add up to more than the budget, so the caller also has to track what
  // remains.
  return std::min(budget, std::max(budget / readable_apps, kSmallestShare));
}

Result<DescribeResult> describe_screen_blocking(const Desktop& desktop, const std::optional<std::string>& app,
                                                std::optional<std::uint64_t> requested,
                                                const std::optional<std::string>& monitor) {
  const std::uint64_t budget = element_budget(requested);
  std::string wanted_monitor = monitor ? std::string(utf8::trim(*monitor)) : std::string();
  // A named app takes precedence over the monitor, whose text is not even resolved here, so an
  // unknown monitor name causes no error.
  if (app && !utf8::trim(*app).empty())
    return describe_named(desktop, std::string(utf8::trim(*app)), budget, !wanted_monitor.empty());

  auto map = build_display_map(desktop, own_process_id());
  if (map.empty()) return Error(kOwnWindow);
  const bool filtered = !wanted_monitor.empty();
  if (filtered) {
    std::vector<DisplayInfo> displays;
    displays.reserve(map.size());
    for (const auto& e : map) displays.push_back(e.display);
    CORVU_TRY(auto number, resolve_monitor(wanted_monitor, displays));
    // Filtering happens before the readable apps are counted, so the chosen monitor's apps divide
    // the whole budget among themselves.
    std::erase_if(map, [&](const DisplayMapEntry& e) { return e.display.monitor != number; });
  }

  // Holds distinct pids: an app visible on two monitors counts once, matching the single read it
  // gets below.
  std::vector<std::int64_t> readable;
  for (const auto& e : map)
    for (const auto& a : e.apps)
      if (a.bundle_id && !blocked(a) && std::find(readable.begin(), readable.end(), a.pid) == readable.end())
        readable.push_back(a.pid);
  const std::uint64_t share = budget_share(budget, readable.size());

  std::uint64_t remaining = budget;
  // Only successful reads are entered, so an app whose snapshot failed is tried again on the next
  // monitor that shows it.
  std::vector<std::pair<std::int64_t, std::uint64_t>> read;  // pid, monitor where it was read
  DescribeResult result;
  bool any_app = false;
  for (const auto& e : map) {
    DescribedDisplay out{e.display.monitor, e.display.label, e.display.bounds, {}};
    for (const auto& a : e.apps) {
      any_app = true;
      DescribedApp da{a.name, std::nullopt, std::nullopt};
      auto earlier = std::find_if(read.begin(), read.end(), [&](const auto& r) { return r.first == a.pid; });
      // Tested first, so an off-limits app gets this note whatever the budget.
      if (!a.bundle_id || blocked(a)) {
        da.note = "Never readable \u2014 " + a.name + " is off limits.";
      } else if (earlier != read.end()) {
        da.note = "Also visible on this monitor \u2014 its tree is shown under monitor " +
                  std::to_string(earlier->second) + ".";
      } else if (remaining < kSmallestShare) {
        da.note = "Visible here but not expanded (element budget spent) \u2014 name this app to read it in full.";
      } else {
        // Twenty apps sharing 500 get 60 each; if eight use theirs fully, 20 elements remain and
        // the ninth is only mentioned.
        auto snap = uia_snapshot(desktop, a.pid, kSnapshotDepth, std::min(remaining, share));
        if (!snap) {
          da.note = snap.error().message;
        } else {
          // An empty tree still costs 1, so each successful read lowers the remainder.
          std::uint64_t charge = std::max<std::uint64_t>(snap->node_count, 1);
          // The values are unsigned, so a charge as large as the remainder is turned into 0
          // instead of being subtracted past it.
          remaining = charge >= remaining ? 0 : remaining - charge;
          read.emplace_back(a.pid, e.display.monitor);
          da.snapshot = std::move(*snap);
        }
      }
      out.apps.push_back(std::move(da));
    }
    result.displays.push_back(std::move(out));
  }
  // An empty monitor that was asked for is a valid answer with a note, whereas finding no app
  // without a filter is an error.
  if (any_app) {
    std::size_t n = result.displays.size();
    result.note = std::to_string(n) + " display" + (n == 1 ? "" : "s") +
                  " read, front-to-back per monitor. Corvu OS's own window is never included.";
  } else if (filtered) {
    result.note = "No app windows are visible on that monitor (Corvu OS itself is never included).";
  } else {
    return Error(kOwnWindow);
  }
  return result;
}

// Appends matches depth first, a parent before its descendants. The query must already be
// lowercase, as only the element's text is lowered here, and an empty query would match every
// element.
void search_ui_tree(const std::vector<AxElement>& elements, const std::string& query, std::vector<AxElement>& out) {
  for (const auto& e : elements) {
    // The fields are joined with spaces, so a query may span them: "save button" finds an element
    // named "Save" with the role "Button".
    std::string text =
        utf8::unicode_lower(e.name.value_or("") + " " + e.role.value_or("") + " " + e.value.value_or(""));
    if (text.find(query) != std::string::npos) {
      AxElement copy = e;
      // Matches form a flat list. The descent below uses the original element, so clearing the
      // copy hides no descendants.
      copy.children.clear();
      out.push_back(std::move(copy));
    }
    search_ui_tree(e.children, query, out);
  }
}

Result<std::vector<ScreenMatch>> find_on_screen_blocking(const Desktop& desktop, std::string_view query,
                                                         const std::optional<std::string>& app,
                                                         const std::optional<std::string>& monitor) {
  // Trimmed and lowered once, as search_ui_tree expects; a query of spaces alone is rejected next.
  std::string q = utf8::unicode_lower(utf8::trim(query));
  if (q.empty()) return Error("No search text provided.");
  // Uses the default budget of 500, so elements beyond an app's share are not searched.
  CORVU_TRY(auto described, describe_screen_blocking(desktop, app, kDefaultBudget, monitor));
  std::vector<ScreenMatch> matches;
  for (const auto& d : described.displays)
    for (const auto& a : d.apps) {
      // Apps with only a note have nothing to search. An app on several monitors therefore gives
      // its matches once, under the monitor where its tree was read.
      if (!a.snapshot) continue;
      std::vector<AxElement> found;
      search_ui_tree(a.snapshot->elements, q, found);
      for (auto& f : found) matches.push_back(ScreenMatch{d.monitor, a.name, std::move(f)});
    }
  return matches;
}

std::string accessibility_pane_reply() {
  return "This OS has no Accessibility permission pane \u2014 machine access is controlled in Corvu OS \u203a "
         "Settings \u203a Permissions.";
}

OrderedJson to_json(const DescribeResult& r) {
  OrderedJson j = OrderedJson::object();
  OrderedJson displays = OrderedJson::array();
  for (const auto& d : r.displays) {
    OrderedJson dj = OrderedJson::object();
    dj["monitor"] = d.monitor;
    dj["label"] = d.label;
    if (d.bounds) {
      // Rectangle numbers are written as floating-point, 1920.0 rather than 1920.
      dj["bounds"] = to_json(*d.bounds);
    }
    OrderedJson apps = OrderedJson::array();
    for (const auto& a : d.apps) {
      OrderedJson aj = OrderedJson::object();
      aj["name"] = a.name;
      if (a.snapshot) aj["snapshot"] = to_json(*a.snapshot);
      if (a.note) aj["note"] = *a.note;
      apps.push_back(std::move(aj));
    }
    dj["apps"] = std::move(apps);
    displays.push_back(std::move(dj));
  }
  j["displays"] = std::move(displays);
  // Unlike the optional keys above, the note is always present and is null when there is none.
  j["note"] = r.note ? OrderedJson(*r.note) : OrderedJson(nullptr);
  return j;
}

OrderedJson to_json(const std::vector<ScreenMatch>& matches) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& m : matches) {
    OrderedJson j = OrderedJson::object();
    j["monitor"] = m.monitor;
    j["app"] = m.app;
    // Puts the element's fields beside `monitor` and `app` in the same object rather than nesting
    // them.
    write_fields(m.element, j);
    arr.push_back(std::move(j));
  }
  return arr;
}

}  // namespace corvu::perception
