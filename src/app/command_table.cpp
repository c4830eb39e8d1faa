#include "app/command_table.h"

#include <array>

namespace corvu::app {
namespace {

// Keys are listed in the order the handler reads them: the first bad key is the one reported.
constexpr ArgSpec args_open_file[] = {{"path", ArgKind::text, false}};
constexpr ArgSpec args_grant_folder_access[] = {{"path", ArgKind::text, false}, {"label", ArgKind::text, false}};
constexpr ArgSpec args_revoke_folder_access[] = {{"path", ArgKind::text, false}};
constexpr ArgSpec args_cleanup_ke_duplicates[] = {{"keId", ArgKind::text, false}, {"keepPath", ArgKind::text, false}};
constexpr ArgSpec args_sync_all_skills_to_disk[] = {{"skillsJson", ArgKind::text, false}};
constexpr ArgSpec args_keychain_get[] = {{"key", ArgKind::text, false}};
constexpr ArgSpec args_keychain_set[] = {{"key", ArgKind::text, false}, {"value", ArgKind::text, false}};
constexpr ArgSpec args_keychain_delete[] = {{"key", ArgKind::text, false}};
constexpr ArgSpec args_log_from_webview[] = {{"level", ArgKind::text, false}, {"scope", ArgKind::text, false}, {"message", ArgKind::text, false}};
constexpr ArgSpec args_read_log_tail[] = {{"maxBytes", ArgKind::uint, true}};
constexpr ArgSpec args_is_path_accessible[] = {{"path", ArgKind::text, false}};
constexpr ArgSpec args_open_workspace_folder[] = {{"subfolder", ArgKind::text, false}};
constexpr ArgSpec args_write_ke_to_disk[] = {{"title", ArgKind::text, false}, {"content", ArgKind::text, false}, {"folderPath", ArgKind::text, false}, {"frontmatterJson", ArgKind::text, false}};
constexpr ArgSpec args_read_ke_from_disk[] = {{"absPath", ArgKind::text, false}};
constexpr ArgSpec args_get_ke_id_by_path[] = {{"absPath", ArgKind::text, false}};
constexpr ArgSpec args_delete_ke_by_id[] = {{"keId", ArgKind::text, false}};
constexpr ArgSpec args_delete_ke_from_disk[] = {{"relPath", ArgKind::text, false}};
constexpr ArgSpec args_move_ke_on_disk[] = {{"fromPath", ArgKind::text, false}, {"toPath", ArgKind::text, false}};
constexpr ArgSpec args_ensure_ke_folder[] = {{"folderPath", ArgKind::text, false}};
constexpr ArgSpec args_rename_ke_folder[] = {{"oldPath", ArgKind::text, false}, {"newPath", ArgKind::text, false}};
constexpr ArgSpec args_delete_ke_folder[] = {{"folderPath", ArgKind::text, false}};
constexpr ArgSpec args_sync_all_kes_to_disk[] = {{"entriesJson", ArgKind::text, false}};
constexpr ArgSpec args_sync_skill_to_disk[] = {{"skillJson", ArgKind::text, false}};
constexpr ArgSpec args_delete_skill_from_disk[] = {{"slug", ArgKind::text, false}};
constexpr ArgSpec args_set_watcher_paused[] = {{"paused", ArgKind::boolean, false}};
constexpr ArgSpec args_pick_save_path[] = {{"defaultName", ArgKind::text, false}};
constexpr ArgSpec args_export_to_path[] = {{"content", ArgKind::text, false}, {"filename", ArgKind::text, false}, {"targetPath", ArgKind::text, false}, {"token", ArgKind::text, false}};
constexpr ArgSpec args_export_bytes_to_path[] = {{"bytes", ArgKind::bytes, false}, {"targetPath", ArgKind::text, false}, {"token", ArgKind::text, false}};
constexpr ArgSpec args_ensure_folder_at_path[] = {{"path", ArgKind::text, false}, {"token", ArgKind::text, false}};
constexpr ArgSpec args_local_revoke_app[] = {{"bundleId", ArgKind::text, false}};
constexpr ArgSpec args_local_ensure_folder[] = {{"path", ArgKind::text, false}, {"action", ArgKind::text, false}};
constexpr ArgSpec args_local_grant_request_respond[] = {{"nonce", ArgKind::text, false}, {"allow", ArgKind::boolean, false}};
constexpr ArgSpec args_run_prompt[] = {{"connection", ArgKind::connection, true}, {"systemPrompt", ArgKind::text, false}, {"userContent", ArgKind::text, false}, {"messageId", ArgKind::text, false}, {"helperId", ArgKind::text, true}, {"turnContext", ArgKind::text, true}, {"turnContextVolatile", ArgKind::text, true}, {"apiBaseUrl", ArgKind::text, true}, {"jwtToken", ArgKind::text, true}, {"conversationId", ArgKind::text, true}, {"ephemeral", ArgKind::boolean, true}};
constexpr ArgSpec args_compact_session[] = {{"helperId", ArgKind::text, false}, {"summary", ArgKind::text, false}, {"apiBaseUrl", ArgKind::text, true}, {"jwtToken", ArgKind::text, true}, {"conversationId", ArgKind::text, true}};
constexpr ArgSpec args_kill_session[] = {{"helperId", ArgKind::text, false}};
constexpr ArgSpec args_test_claude_connection[] = {{"binaryPath", ArgKind::text, true}};
constexpr ArgSpec args_local_capture_screen[] = {{"monitor", ArgKind::text, true}};
constexpr ArgSpec args_local_describe_screen[] = {{"app", ArgKind::text, true}, {"maxElements", ArgKind::uint, true}, {"monitor", ArgKind::text, true}};
constexpr ArgSpec args_local_find_on_screen[] = {{"query", ArgKind::text, false}, {"app", ArgKind::text, true}, {"monitor", ArgKind::text, true}};
constexpr ArgSpec args_local_watch_start[] = {{"intervalMs", ArgKind::uint, true}, {"monitor", ArgKind::text, true}, {"actor", ArgKind::text, true}};
constexpr ArgSpec args_local_click_at[] = {{"monitor", ArgKind::text, true}, {"nx", ArgKind::number, false}, {"ny", ArgKind::number, false}, {"double", ArgKind::boolean, true}, {"actor", ArgKind::text, true}};
constexpr ArgSpec args_local_scroll_at[] = {{"monitor", ArgKind::text, true}, {"nx", ArgKind::number, true}, {"ny", ArgKind::number, true}, {"dy", ArgKind::integer, false}, {"dx", ArgKind::integer, true}, {"actor", ArgKind::text, true}};
constexpr ArgSpec args_local_type_text[] = {{"app", ArgKind::text, false}, {"text", ArgKind::text, false}, {"actor", ArgKind::text, true}};
constexpr ArgSpec args_local_press_keys[] = {{"app", ArgKind::text, false}, {"chord", ArgKind::text, false}, {"actor", ArgKind::text, true}};
constexpr ArgSpec args_local_click_element[] = {{"app", ArgKind::text, false}, {"locator", ArgKind::text, false}, {"actor", ArgKind::text, true}};
constexpr ArgSpec args_local_open_app[] = {{"app", ArgKind::text, false}, {"actor", ArgKind::text, true}};
constexpr ArgSpec args_local_open_path[] = {{"path", ArgKind::text, false}, {"actor", ArgKind::text, true}};
constexpr ArgSpec args_local_read_dir[] = {{"path", ArgKind::text, false}};
constexpr ArgSpec args_local_read_text_file[] = {{"path", ArgKind::text, false}};
constexpr ArgSpec args_local_read_file_base64[] = {{"path", ArgKind::text, false}};
constexpr ArgSpec args_local_write_file[] = {{"path", ArgKind::text, false}, {"content", ArgKind::text, false}, {"actor", ArgKind::text, true}};
constexpr ArgSpec args_local_grant_app[] = {{"app", ArgKind::text, false}};
constexpr ArgSpec args_local_app_icon[] = {{"app", ArgKind::text, false}};
constexpr ArgSpec args_local_connect_app[] = {{"app", ArgKind::text, false}, {"action", ArgKind::text, false}};
constexpr ArgSpec args_local_youtube_captions[] = {{"videoId", ArgKind::text, false}};
constexpr ArgSpec args_chromium_open_page[] = {{"url", ArgKind::text, false}, {"background", ArgKind::boolean, false}, {"owner", ArgKind::text, true}};
constexpr ArgSpec args_chromium_navigate[] = {{"handle", ArgKind::text, false}, {"url", ArgKind::text, false}};
constexpr ArgSpec args_chromium_show_tab[] = {{"handle", ArgKind::text, false}, {"owner", ArgKind::text, true}};
constexpr ArgSpec args_chromium_close_tab[] = {{"handle", ArgKind::text, false}};
constexpr ArgSpec args_chromium_list_tabs[] = {{"owner", ArgKind::text, true}};
constexpr ArgSpec args_chromium_read_page[] = {{"handle", ArgKind::text, false}};
constexpr ArgSpec args_chromium_find_element[] = {{"handle", ArgKind::text, false}, {"query", ArgKind::text, false}};
constexpr ArgSpec args_chromium_click[] = {{"handle", ArgKind::text, false}, {"elementRef", ArgKind::text, true}, {"selector", ArgKind::text, true}, {"text", ArgKind::text, true}, {"native", ArgKind::boolean, true}};
constexpr ArgSpec args_chromium_fill[] = {{"handle", ArgKind::text, false}, {"fields", ArgKind::text, false}};
constexpr ArgSpec args_chromium_select[] = {{"handle", ArgKind::text, false}, {"elementRef", ArgKind::text, true}, {"selector", ArgKind::text, true}, {"value", ArgKind::text, false}};
constexpr ArgSpec args_chromium_hover[] = {{"handle", ArgKind::text, false}, {"elementRef", ArgKind::text, true}, {"selector", ArgKind::text, true}, {"text", ArgKind::text, true}};
constexpr ArgSpec args_chromium_press_keys[] = {{"handle", ArgKind::text, false}, {"keys", ArgKind::texts, false}};
constexpr ArgSpec args_chromium_evaluate[] = {{"handle", ArgKind::text, false}, {"script", ArgKind::text, false}};
constexpr ArgSpec args_chromium_go_back[] = {{"handle", ArgKind::text, false}};
constexpr ArgSpec args_chromium_read_console[] = {{"handle", ArgKind::text, false}};
constexpr ArgSpec args_chromium_set_viewport[] = {{"handle", ArgKind::text, false}, {"width", ArgKind::uint32, false}, {"height", ArgKind::uint32, false}};
constexpr ArgSpec args_chromium_handle_dialog[] = {{"handle", ArgKind::text, false}, {"action", ArgKind::text, false}, {"promptText", ArgKind::text, true}};
constexpr ArgSpec args_chromium_wait_for_load[] = {{"handle", ArgKind::text, false}};
constexpr ArgSpec args_chromium_scroll[] = {{"handle", ArgKind::text, false}, {"dy", ArgKind::integer, false}};
constexpr ArgSpec args_browser_open_page[] = {{"url", ArgKind::text, false}, {"background", ArgKind::boolean, false}};
constexpr ArgSpec args_browser_navigate[] = {{"handle", ArgKind::text, false}, {"url", ArgKind::text, false}};
constexpr ArgSpec args_browser_show_tab[] = {{"handle", ArgKind::text, false}};
constexpr ArgSpec args_browser_close_tab[] = {{"handle", ArgKind::text, false}};
constexpr ArgSpec args_browser_read_page[] = {{"handle", ArgKind::text, false}};
constexpr ArgSpec args_browser_find_element[] = {{"handle", ArgKind::text, false}, {"query", ArgKind::text, false}};
constexpr ArgSpec args_browser_click[] = {{"handle", ArgKind::text, false}, {"elementRef", ArgKind::text, true}, {"selector", ArgKind::text, true}, {"text", ArgKind::text, true}, {"native", ArgKind::boolean, true}};
constexpr ArgSpec args_browser_fill[] = {{"handle", ArgKind::text, false}, {"fields", ArgKind::text, false}};
constexpr ArgSpec args_browser_select[] = {{"handle", ArgKind::text, false}, {"elementRef", ArgKind::text, true}, {"selector", ArgKind::text, true}, {"value", ArgKind::text, false}};
constexpr ArgSpec args_browser_hover[] = {{"handle", ArgKind::text, false}, {"elementRef", ArgKind::text, true}, {"selector", ArgKind::text, true}, {"text", ArgKind::text, true}};
constexpr ArgSpec args_browser_press_keys[] = {{"handle", ArgKind::text, false}, {"keys", ArgKind::texts, false}};
constexpr ArgSpec args_browser_evaluate[] = {{"handle", ArgKind::text, false}, {"script", ArgKind::text, false}};
constexpr ArgSpec args_browser_go_back[] = {{"handle", ArgKind::text, false}};
constexpr ArgSpec args_browser_read_console[] = {{"handle", ArgKind::text, false}};
constexpr ArgSpec args_browser_set_viewport[] = {{"handle", ArgKind::text, false}, {"width", ArgKind::uint32, false}, {"height", ArgKind::uint32, false}};
constexpr ArgSpec args_browser_handle_dialog[] = {{"handle", ArgKind::text, false}, {"action", ArgKind::text, false}, {"promptText", ArgKind::text, true}};
constexpr ArgSpec args_browser_wait_for_load[] = {{"handle", ArgKind::text, false}};
constexpr ArgSpec args_browser_scroll[] = {{"handle", ArgKind::text, false}, {"dy", ArgKind::integer, false}};

constexpr CommandRow kTable[] = {
    // subsystem 1
    {"open_file", args_open_file, false, Mode::sync, 1},
    {"grant_folder_access", args_grant_folder_access, false, Mode::sync, 1},
    {"revoke_folder_access", args_revoke_folder_access, false, Mode::sync, 1},
    {"cleanup_ke_duplicates", args_cleanup_ke_duplicates, false, Mode::sync, 1},
    {"sync_all_skills_to_disk", args_sync_all_skills_to_disk, false, Mode::sync, 1},
    {"local_watch_status", {}, false, Mode::sync, 1},
    {"keychain_get", args_keychain_get, true, Mode::sync, 1},
    {"keychain_set", args_keychain_set, true, Mode::sync, 1},
    {"keychain_delete", args_keychain_delete, true, Mode::sync, 1},
    {"host_platform", {}, false, Mode::sync, 1},
    {"local_platform_capabilities", {}, false, Mode::sync, 1},
    {"local_accessibility_status", {}, false, Mode::sync, 1},
    {"local_accessibility_request", {}, false, Mode::sync, 1},
    {"local_screen_recording_status", {}, false, Mode::sync, 1},
    {"local_screen_recording_request", {}, false, Mode::sync, 1},
    {"local_microphone_status", {}, false, Mode::sync, 1},
    {"local_microphone_request", {}, false, Mode::sync, 1},
    {"local_calendar_status", {}, false, Mode::sync, 1},
    {"local_calendar_request", {}, false, Mode::sync, 1},
    {"local_open_accessibility_settings", {}, false, Mode::sync, 1},
    {"local_open_screen_recording_settings", {}, false, Mode::sync, 1},
    {"local_open_microphone_settings", {}, false, Mode::sync, 1},
    {"local_open_calendar_settings", {}, false, Mode::sync, 1},
    {"log_from_webview", args_log_from_webview, false, Mode::sync, 1},
    {"read_log_tail", args_read_log_tail, true, Mode::sync, 1},
    {"reveal_log_file", {}, true, Mode::sync, 1},
    {"diagnostics_log_path", {}, true, Mode::sync, 1},
    // subsystem 3
    {"init_workspace", {}, false, Mode::sync, 3},
    {"get_workspace_info", {}, false, Mode::sync, 3},
    {"is_path_accessible", args_is_path_accessible, false, Mode::sync, 3},
    {"open_workspace_folder", args_open_workspace_folder, false, Mode::sync, 3},
    {"write_ke_to_disk", args_write_ke_to_disk, false, Mode::sync, 3},
    {"read_ke_from_disk", args_read_ke_from_disk, false, Mode::sync, 3},
    {"get_ke_disk_state", {}, false, Mode::sync, 3},
    {"get_ke_id_by_path", args_get_ke_id_by_path, false, Mode::sync, 3},
    {"delete_ke_by_id", args_delete_ke_by_id, false, Mode::sync, 3},
    {"delete_ke_from_disk", args_delete_ke_from_disk, false, Mode::sync, 3},
    {"move_ke_on_disk", args_move_ke_on_disk, false, Mode::sync, 3},
    {"ensure_ke_folder", args_ensure_ke_folder, false, Mode::sync, 3},
    {"rename_ke_folder", args_rename_ke_folder, false, Mode::sync, 3},
    {"delete_ke_folder", args_delete_ke_folder, false, Mode::sync, 3},
    {"sync_all_kes_to_disk", args_sync_all_kes_to_disk, false, Mode::sync, 3},
    {"sync_skill_to_disk", args_sync_skill_to_disk, false, Mode::sync, 3},
    {"delete_skill_from_disk", args_delete_skill_from_disk, false, Mode::sync, 3},
    {"set_watcher_paused", args_set_watcher_paused, false, Mode::sync, 3},
    {"pick_save_path", args_pick_save_path, true, Mode::sync, 3},
    {"pick_folder_path", {}, true, Mode::sync, 3},
    {"export_to_path", args_export_to_path, false, Mode::sync, 3},
    {"export_bytes_to_path", args_export_bytes_to_path, false, Mode::sync, 3},
    {"ensure_folder_at_path", args_ensure_folder_at_path, false, Mode::sync, 3},
    {"local_revoke_app", args_local_revoke_app, false, Mode::sync, 3},
    {"local_list_app_grants", {}, false, Mode::sync, 3},
    {"local_ensure_folder", args_local_ensure_folder, false, Mode::async_blocking, 3},
    {"local_grant_request_respond", args_local_grant_request_respond, false, Mode::async_blocking, 3},
    // subsystem 4
    {"run_prompt", args_run_prompt, true, Mode::async, 4},
    {"compact_session", args_compact_session, true, Mode::async, 4},
    {"kill_session", args_kill_session, false, Mode::async, 4},
    {"get_warm_sessions", {}, false, Mode::sync, 4},
    {"get_billing_mode", {}, false, Mode::sync, 4},
    {"detect_claude_code", {}, false, Mode::sync, 4},
    {"get_claude_auth", {}, false, Mode::sync, 4},
    {"test_claude_connection", args_test_claude_connection, false, Mode::sync, 4},
    // subsystem 7
    {"local_capture_screen", args_local_capture_screen, false, Mode::async_blocking, 7},
    {"local_describe_screen", args_local_describe_screen, false, Mode::async_blocking, 7},
    {"local_find_on_screen", args_local_find_on_screen, false, Mode::async_blocking, 7},
    {"local_list_apps", {}, false, Mode::async_blocking, 7},
    {"local_watch_start", args_local_watch_start, true, Mode::async_blocking, 7},
    {"local_watch_stop", {}, true, Mode::sync, 7},
    {"local_watch_notes", {}, false, Mode::sync, 7},
    {"local_watch_latest", {}, false, Mode::sync, 7},
    // subsystem 8
    {"local_click_at", args_local_click_at, true, Mode::async_blocking, 8},
    {"local_scroll_at", args_local_scroll_at, true, Mode::async_blocking, 8},
    {"local_type_text", args_local_type_text, true, Mode::async_blocking, 8},
    {"local_press_keys", args_local_press_keys, true, Mode::async_blocking, 8},
    {"local_click_element", args_local_click_element, true, Mode::async_blocking, 8},
    {"local_open_app", args_local_open_app, true, Mode::sync, 8},
    {"local_open_path", args_local_open_path, true, Mode::sync, 8},
    {"local_read_dir", args_local_read_dir, false, Mode::sync, 8},
    {"local_read_text_file", args_local_read_text_file, false, Mode::sync, 8},
    {"local_read_file_base64", args_local_read_file_base64, false, Mode::sync, 8},
    {"local_write_file", args_local_write_file, true, Mode::sync, 8},
    {"local_grant_app", args_local_grant_app, false, Mode::sync, 8},
    {"local_panic_stop", {}, true, Mode::sync, 8},
    {"local_driving_resume", {}, true, Mode::sync, 8},
    {"local_app_icon", args_local_app_icon, false, Mode::async_blocking, 8},
    {"local_connect_app", args_local_connect_app, true, Mode::async_blocking, 8},
    {"local_youtube_captions", args_local_youtube_captions, false, Mode::async, 8},
    // subsystem 9
    {"chromium_pairing_code", {}, true, Mode::async, 9},
    {"chromium_status", {}, false, Mode::sync, 9},
    {"chromium_open_page", args_chromium_open_page, true, Mode::async_blocking, 9},
    {"chromium_navigate", args_chromium_navigate, true, Mode::async_blocking, 9},
    {"chromium_show_tab", args_chromium_show_tab, true, Mode::async_blocking, 9},
    {"chromium_close_tab", args_chromium_close_tab, true, Mode::async_blocking, 9},
    {"chromium_list_tabs", args_chromium_list_tabs, true, Mode::async, 9},
    {"chromium_current_page", {}, true, Mode::async_blocking, 9},
    {"chromium_read_page", args_chromium_read_page, true, Mode::async_blocking, 9},
    {"chromium_find_element", args_chromium_find_element, true, Mode::async_blocking, 9},
    {"chromium_click", args_chromium_click, true, Mode::async_blocking, 9},
    {"chromium_fill", args_chromium_fill, true, Mode::async_blocking, 9},
    {"chromium_select", args_chromium_select, true, Mode::async_blocking, 9},
    {"chromium_hover", args_chromium_hover, true, Mode::async_blocking, 9},
    {"chromium_press_keys", args_chromium_press_keys, true, Mode::async_blocking, 9},
    {"chromium_evaluate", args_chromium_evaluate, true, Mode::async_blocking, 9},
    {"chromium_go_back", args_chromium_go_back, true, Mode::async_blocking, 9},
    {"chromium_read_console", args_chromium_read_console, true, Mode::async_blocking, 9},
    {"chromium_set_viewport", args_chromium_set_viewport, true, Mode::async_blocking, 9},
    {"chromium_handle_dialog", args_chromium_handle_dialog, true, Mode::async_blocking, 9},
    {"chromium_wait_for_load", args_chromium_wait_for_load, true, Mode::async_blocking, 9},
    {"chromium_scroll", args_chromium_scroll, true, Mode::async_blocking, 9},
    {"browser_open_page", args_browser_open_page, true, Mode::sync, 9},
    {"browser_navigate", args_browser_navigate, true, Mode::sync, 9},
    {"browser_show_tab", args_browser_show_tab, true, Mode::sync, 9},
    {"browser_close_tab", args_browser_close_tab, true, Mode::sync, 9},
    {"browser_current_page", {}, false, Mode::sync, 9},
    {"browser_read_page", args_browser_read_page, true, Mode::sync, 9},
    {"browser_find_element", args_browser_find_element, true, Mode::sync, 9},
    {"browser_click", args_browser_click, true, Mode::sync, 9},
    {"browser_fill", args_browser_fill, true, Mode::sync, 9},
    {"browser_select", args_browser_select, true, Mode::sync, 9},
    {"browser_hover", args_browser_hover, true, Mode::sync, 9},
    {"browser_press_keys", args_browser_press_keys, true, Mode::sync, 9},
    {"browser_evaluate", args_browser_evaluate, true, Mode::sync, 9},
    {"browser_go_back", args_browser_go_back, true, Mode::sync, 9},
    {"browser_read_console", args_browser_read_console, true, Mode::sync, 9},
    {"browser_set_viewport", args_browser_set_viewport, true, Mode::sync, 9},
    {"browser_handle_dialog", args_browser_handle_dialog, true, Mode::sync, 9},
    {"browser_wait_for_load", args_browser_wait_for_load, true, Mode::sync, 9},
    {"browser_scroll", args_browser_scroll, true, Mode::sync, 9},
    {"browser_list_tabs", {}, false, Mode::sync, 9},
    {"browser_media_playing", {}, false, Mode::sync, 9},
    {"browser_default", {}, false, Mode::sync, 9},
};

static_assert(std::size(kTable) == kCommandCount);

// Rows grouped by name length (a counting sort done at compile time), so a look-up compares the
// name only with the few names of the same length.
struct LengthIndex {
  std::array<std::uint8_t, kCommandCount> order{};
  std::array<std::uint8_t, kLongestName + 2> start{};  // rows of length L: order[start[L] .. start[L+1])
};

constexpr LengthIndex make_length_index() {
  LengthIndex index;
  std::array<std::uint8_t, kLongestName + 2> count{};
  for (const auto& row : kTable) ++count[row.name.size()];
  std::uint8_t at = 0;
  for (std::size_t len = 0; len <= kLongestName + 1; ++len) {
    index.start[len] = at;
    if (len <= kLongestName) at = static_cast<std::uint8_t>(at + count[len]);
  }
  std::array<std::uint8_t, kLongestName + 2> fill = index.start;
  for (std::size_t i = 0; i < kCommandCount; ++i) index.order[fill[kTable[i].name.size()]++] = static_cast<std::uint8_t>(i);
  return index;
}

constexpr bool lengths_in_bounds() {
  for (const auto& row : kTable)
    if (row.name.size() < kShortestName || row.name.size() > kLongestName) return false;
  return true;
}
static_assert(lengths_in_bounds());

constexpr LengthIndex kByLength = make_length_index();

}  // namespace

std::span<const CommandRow> command_table() { return kTable; }

std::optional<std::size_t> find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
  for (std::size_t i = kByLength.start[name.size()]; i < kByLength.start[name.size() + 1]; ++i) {
    std::size_t row = kByLength.order[i];
    if (kTable[row].name == name) return row;
  }
  return std::nullopt;
}

namespace {
struct Placed {
  std::string_view name;
  Placement where;
};
// Rows that spawn a process or wait: the agent probes, the file manager, xdg-settings, and the two
// rows that wait for the user's answer on a consent card (which arrives as another command on the
// main thread), and the two native choosers, which wait for the user while the window goes on.
// The credential store may show the Secret Service's prompt; its rows share one
// serial worker so their order holds.
constexpr Placed kPlaced[] = {
    {"detect_claude_code", Placement::worker},   {"get_claude_auth", Placement::worker},
    {"test_claude_connection", Placement::worker}, {"reveal_log_file", Placement::worker},
    {"browser_default", Placement::worker},      {"local_open_path", Placement::worker},
    {"local_write_file", Placement::worker},     {"pick_save_path", Placement::worker},
    {"pick_folder_path", Placement::worker},     {"keychain_get", Placement::serial_worker},
    {"keychain_set", Placement::serial_worker},  {"keychain_delete", Placement::serial_worker},
};
}  // namespace

Placement placement(const CommandRow& row) {
  if (row.mode != Mode::sync) return Placement::caller;
  for (const auto& p : kPlaced)
    if (p.name == row.name) return p.where;
  return Placement::caller;
}

}  // namespace corvu::app
