/*
 * Decides whether one call from a page may go ahead. check_access first tests the page's address
 * with is_local_page, then looks the command up in a table sorted at compile time, and last holds
 * the window label against the granted patterns with label_matches. Built-in commands must pass
 * all three steps; the channel fetch and names without the plug-in prefix need only a local page.
 * Nothing here keeps state between calls, so the functions can be called in any order.
 */
#include "config/capability.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "config/app_config.h"

namespace corvu::config {
namespace {

// Built-in commands the page may call, by plug-in. Sorted once below for look-up.
constexpr std::array<std::string_view, 117> kGrantedUnsorted = {
    // app (8)
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:app|shell_version",
    // dialog (3)
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    // event (4)
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // image (5)
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    // menu (22)
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    // path (8)
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // process (1), resources (1), shell (1)
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:shell|open",
    // tray (12)
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // updater (4)
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    // webview (6)
    "plugin:webview|create_webview_window",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|set_webview_zoom",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window queries (27)
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
    // window changes (15)
    "plugin:window|center",
    "plugin:window|close",
    "plugin:window|create",
    "plugin:window|destroy",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|maximize",
    "plugin:window|set_focus",
    "plugin:window|set_fullscreen",
    "plugin:window|set_position",
    "plugin:window|set_size",
    "plugin:window|set_title",
    "plugin:window|show",
    "plugin:window|start_dragging",
    "plugin:window|start_resize_dragging",
    "plugin:window|unmaximize",
};

// Sorted at compile time, so the list above can stay grouped by plug-in while binary_search gets
// the order it needs.
constexpr auto kGranted = [] {
  auto names = kGrantedUnsorted;
  std::sort(names.begin(), names.end());
  return names;
}();

// Equal names are neighbours only once sorted, hence the check on kGranted. It also stops the
// build when two or more names are removed without lowering the array's size, since the unfilled
// places are equal empty strings.
static_assert(std::adjacent_find(kGranted.begin(), kGranted.end()) == kGranted.end(), "duplicate grant");

constexpr std::string_view kPluginPrefix = "plugin:";

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts are needed because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

Error refusal(std::string_view wire_name) { return Error{"Command " + std::string(wire_name) + " not allowed by ACL"}; }

}  // namespace

std::span<const std::string_view> granted_commands() { return kGranted; }

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with single-star backtracking: linear enough for labels, no recursion.
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    // Tested before the literal match, so a star in the pattern is a wildcard even where the label
    // itself has a star.
    if (p < pattern.size() && pattern[p] == '*') {
      // The star takes an empty run at first; star and resume mark where to come back to.
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: let it take one more character and retry the rest of the pattern
      // from there. With "detached-*" and "detached-7" the pattern runs out at label position 9,
      // and this step moves l to 10, the label's end, which gives a match.
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over means the label was too short: "main" against "mai" stops at p = 3 of 4 and
  // fails, while "detached-" fits "detached-*" because trailing stars were skipped.
  return p == pattern.size();
}

bool is_local_page(std::string_view url) {
  // scheme "://" host, then nothing or a path, query or fragment. Anything unusual is remote:
  // controls, spaces, user info, a port, a host that merely begins with ours.
  for (unsigned char ch : url)
    if (ch <= 0x20 || ch == 0x7F || ch == '\\') return false;
  auto colon = url.find(':');
  if (colon == std::string_view::npos || !iequals(url.substr(0, colon), kAssetScheme)) return false;
  auto rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  // With no path, query or fragment, end is npos and substr keeps the whole remainder. User info
  // or a port stays in the authority, so the comparison below sees it.
  auto authority = rest.substr(0, end);
  return iequals(authority, kAssetHost);
}

Result<void> check_access(std::string_view wire_name, std::string_view window_label, std::string_view page_url) {
  const bool local = is_local_page(page_url);
  // Remote pages (third-party sign-in pages in "oauth-*" windows among them) get nothing at all,
  // not even the channel fetch or the program's own commands.
  if (!local) return refusal(wire_name);
  // Has to come before the prefix test: this name begins with "plugin:" but is not in kGranted, so
  // it would be refused further down. The window label plays no part here.
  if (wire_name == kChannelFetchCommand) return ok();
  if (!wire_name.starts_with(kPluginPrefix)) return ok();  // own commands go to the dispatcher
  if (!std::binary_search(kGranted.begin(), kGranted.end(), wire_name)) return refusal(wire_name);
  // One matching pattern is enough. A label such as "settings" fits none and gets the same refusal
  // text as an ungranted command.
  for (auto pattern : kGrantedWindowPatterns)
    if (label_matches(pattern, window_label)) return ok();
  return refusal(wire_name);
}

}  // namespace corvu::config
