#include "app/command_table.h"

#include <array>

namespace corvu::app {
namespace {

// Keys are listed in the order the handler reads them: the first bad key is the one reported.
constexpr ArgSpec args_open_file[] = {{"path", ArgKind::text}};
constexpr ArgSpec args_grant_folder_access[] = {{"path", ArgKind::text}, {"label", ArgKind::text}};
constexpr ArgSpec args_revoke_folder_access[] = {{"path", ArgKind::text}};
constexpr ArgSpec args_cleanup_ke_duplicates[] = {{"keId", ArgKind::text}, {"keepPath", ArgKind::text}};
constexpr ArgSpec args_sync_all_skills_to_disk[] = {{"skillsJson", ArgKind::text}};
constexpr ArgSpec args_keychain_get[] = {{"key", ArgKind::text}};
constexpr ArgSpec args_keychain_set[] = {{"key", ArgKind::text}, {"value", ArgKind::text}};
constexpr ArgSpec args_keychain_delete[] = {{"key", ArgKind::text}};
constexpr ArgSpec args_log_from_webview[] = {
    {"level", ArgKind::text}, {"scope", ArgKind::text}, {"message", ArgKind::text}};
constexpr ArgSpec args_read_log_tail[] = {{"maxBytes", ArgKind::uint, kOptional}};
constexpr ArgSpec args_is_path_accessible[] = {{"path", ArgKind::text}};
constexpr ArgSpec args_open_workspace_folder[] = {{"subfolder", ArgKind::text}};
constexpr ArgSpec args_write_ke_to_disk[] = {{"title", ArgKind::text},
                                             {"content", ArgKind::text},
                                             {"folderPath", ArgKind::text},
                                             {"frontmatterJson", ArgKind::text}};
constexpr ArgSpec args_read_ke_from_disk[] = {{"absPath", ArgKind::text}};
constexpr ArgSpec args_get_ke_id_by_path[] = {{"absPath", ArgKind::text}};
constexpr ArgSpec args_delete_ke_by_id[] = {{"keId", ArgKind::text}};
constexpr ArgSpec args_delete_ke_from_disk[] = {{"relPath", ArgKind::text}};
constexpr ArgSpec args_move_ke_on_disk[] = {{"fromPath", ArgKind::text}, {"toPath", ArgKind::text}};
constexpr ArgSpec args_ensure_ke_folder[] = {{"folderPath", ArgKind::text}};
constexpr ArgSpec args_rename_ke_folder[] = {{"oldPath", ArgKind::text}, {"newPath", ArgKind::text}};
constexpr ArgSpec args_delete_ke_folder[] = {{"folderPath", ArgKind::text}};
constexpr ArgSpec args_sync_all_kes_to_disk[] = {{"entriesJson", ArgKind::text}};
constexpr ArgSpec args_sync_skill_to_disk[] = {{"skillJson", ArgKind::text}};
constexpr ArgSpec args_delete_skill_from_disk[] = {{"slug", ArgKind::text}};
constexpr ArgSpec args_set_watcher_paused[] = {{"paused", ArgKind::boolean}};
constexpr ArgSpec args_pick_save_path[] = {{"defaultName", ArgKind::text}};
constexpr ArgSpec args_export_to_path[] = {{"content", ArgKind::text},
                                           {"filename", ArgKind::text},
                                           {"targetPath", ArgKind::text},
                                           {"token", ArgKind::text}};
constexpr ArgSpec args_export_bytes_to_path[] = {
    {"bytes", ArgKind::bytes}, {"targetPath", ArgKind::text}, {"token", ArgKind::text}};
constexpr ArgSpec args_ensure_folder_at_path[] = {{"path", ArgKind::text}, {"token", ArgKind::text}};
constexpr ArgSpec args_local_revoke_app[] = {{"bundleId", ArgKind::text}};
constexpr ArgSpec args_local_ensure_folder[] = {
    {"path", ArgKind::text}, {"action", ArgKind::text}, {"actor", ArgKind::text, kOptional}};
constexpr ArgSpec args_local_grant_request_respond[] = {{"nonce", ArgKind::text},
                                                        {"allow", ArgKind::boolean}};
constexpr ArgSpec args_run_prompt[] = {{"connection", ArgKind::connection, kOptional},
                                       {"systemPrompt", ArgKind::text},
                                       {"userContent", ArgKind::text},
                                       {"messageId", ArgKind::text},
                                       {"helperId", ArgKind::text, kOptional},
                                       {"turnContext", ArgKind::text, kOptional},
                                       {"turnContextVolatile", ArgKind::text, kOptional},
                                       {"apiBaseUrl", ArgKind::text, kOptional},
                                       {"jwtToken", ArgKind::text, kOptional},
                                       {"conversationId", ArgKind::text, kOptional},
                                       {"ephemeral", ArgKind::boolean, kOptional}};
constexpr ArgSpec args_compact_session[] = {{"helperId", ArgKind::text},
                                            {"summary", ArgKind::text},
                                            {"apiBaseUrl", ArgKind::text, kOptional},
                                            {"jwtToken", ArgKind::text, kOptional},
                                            {"conversationId", ArgKind::text, kOptional}};
constexpr ArgSpec args_kill_session[] = {{"helperId", ArgKind::text}};
constexpr ArgSpec args_test_claude_connection[] = {{"binaryPath", ArgKind::text, kOptional}};
constexpr ArgSpec args_local_capture_screen[] = {{"monitor", ArgKind::text, kOptional}};
constexpr ArgSpec args_local_describe_screen[] = {
    {"app", ArgKind::text, kOptional}, {"maxElements", ArgKind::uint, kOptional}, {"monitor", ArgKind::text, kOptional}};
constexpr ArgSpec args_local_find_on_screen[] = {
    {"query", ArgKind::text}, {"app", ArgKind::text, kOptional}, {"monitor", ArgKind::text, kOptional}};
constexpr ArgSpec args_local_watch_start[] = {
    {"intervalMs", ArgKind::uint, kOptional}, {"monitor", ArgKind::text, kOptional}, {"actor", ArgKind::text, kOptional}};
constexpr ArgSpec args_local_click_at[] = {{"monitor", ArgKind::text, kOptional},
                                           {"nx", ArgKind::number},
                                           {"ny", ArgKind::number},
                                           {"double", ArgKind::boolean, kOptional},
                                           {"actor", ArgKind::text, kOptional}};
constexpr ArgSpec args_local_scroll_at[] = {{"monitor", ArgKind::text, kOptional}, {"nx", ArgKind::number, kOptional},
                                            {"ny", ArgKind::number, kOptional},    {"dy", ArgKind::integer},
                                            {"dx", ArgKind::integer, kOptional},   {"actor", ArgKind::text, kOptional}};
constexpr ArgSpec args_local_type_text[] = {
    {"app", ArgKind::text}, {"text", ArgKind::text}, {"actor", ArgKind::text, kOptional}};
constexpr ArgSpec args_local_press_keys[] = {
    {"app", ArgKind::text}, {"chord", ArgKind::text}, {"actor", ArgKind::text, kOptional}};
constexpr ArgSpec args_local_click_element[] = {
    {"app", ArgKind::text}, {"locator", ArgKind::text}, {"actor", ArgKind::text, kOptional}};
constexpr ArgSpec args_local_open_app[] = {{"app", ArgKind::text}, {"actor", ArgKind::text, kOptional}};
constexpr ArgSpec args_local_open_path[] = {{"path", ArgKind::text}, {"actor", ArgKind::text, kOptional}};
constexpr ArgSpec args_local_read_dir[] = {{"path", ArgKind::text}};
constexpr ArgSpec args_local_read_text_file[] = {{"path", ArgKind::text}};
constexpr ArgSpec args_local_read_file_base64[] = {{"path", ArgKind::text}};
constexpr ArgSpec args_local_write_file[] = {
    {"path", ArgKind::text}, {"content", ArgKind::text}, {"actor", ArgKind::text, kOptional}};
constexpr ArgSpec args_local_grant_app[] = {{"app", ArgKind::text}};
constexpr ArgSpec args_local_app_icon[] = {{"app", ArgKind::text}};
constexpr ArgSpec args_local_connect_app[] = {
    {"app", ArgKind::text}, {"action", ArgKind::text}, {"actor", ArgKind::text, kOptional}};
constexpr ArgSpec args_local_youtube_captions[] = {{"videoId", ArgKind::text}};
constexpr ArgSpec args_chromium_open_page[] = {
    {"url", ArgKind::text}, {"background", ArgKind::boolean}, {"owner", ArgKind::text, kOptional}};
constexpr ArgSpec args_chromium_navigate[] = {{"handle", ArgKind::text}, {"url", ArgKind::text}};
constexpr ArgSpec args_chromium_show_tab[] = {{"handle", ArgKind::text}, {"owner", ArgKind::text, kOptional}};
constexpr ArgSpec args_chromium_close_tab[] = {{"handle", ArgKind::text}};
constexpr ArgSpec args_chromium_list_tabs[] = {{"owner", ArgKind::text, kOptional}};
constexpr ArgSpec args_chromium_read_page[] = {{"handle", ArgKind::text}};
constexpr ArgSpec args_chromium_find_element[] = {{"handle", ArgKind::text}, {"query", ArgKind::text}};
constexpr ArgSpec args_chromium_click[] = {{"handle", ArgKind::text},
                                           {"elementRef", ArgKind::text, kOptional},
                                           {"selector", ArgKind::text, kOptional},
                                           {"text", ArgKind::text, kOptional},
                                           {"native", ArgKind::boolean, kOptional}};
constexpr ArgSpec args_chromium_fill[] = {{"handle", ArgKind::text}, {"fields", ArgKind::text}};
constexpr ArgSpec args_chromium_select[] = {{"handle", ArgKind::text},
                                            {"elementRef", ArgKind::text, kOptional},
                                            {"selector", ArgKind::text, kOptional},
                                            {"value", ArgKind::text}};
constexpr ArgSpec args_chromium_hover[] = {{"handle", ArgKind::text},
                                           {"elementRef", ArgKind::text, kOptional},
                                           {"selector", ArgKind::text, kOptional},
                                           {"text", ArgKind::text, kOptional}};
constexpr ArgSpec args_chromium_press_keys[] = {{"handle", ArgKind::text}, {"keys", ArgKind::texts}};
constexpr ArgSpec args_chromium_evaluate[] = {{"handle", ArgKind::text}, {"script", ArgKind::text}};
constexpr ArgSpec args_chromium_go_back[] = {{"handle", ArgKind::text}};
constexpr ArgSpec args_chromium_read_console[] = {{"handle", ArgKind::text}};
constexpr ArgSpec args_chromium_set_viewport[] = {
    {"handle", ArgKind::text}, {"width", ArgKind::uint32}, {"height", ArgKind::uint32}};
constexpr ArgSpec args_chromium_handle_dialog[] = {
    {"handle", ArgKind::text}, {"action", ArgKind::text}, {"promptText", ArgKind::text, kOptional}};
constexpr ArgSpec args_chromium_wait_for_load[] = {{"handle", ArgKind::text}};
constexpr ArgSpec args_chromium_scroll[] = {{"handle", ArgKind::text}, {"dy", ArgKind::integer}};
constexpr ArgSpec args_browser_open_page[] = {{"url", ArgKind::text}, {"background", ArgKind::boolean}};
constexpr ArgSpec args_browser_navigate[] = {{"handle", ArgKind::text}, {"url", ArgKind::text}};
constexpr ArgSpec args_browser_show_tab[] = {{"handle", ArgKind::text}};
constexpr ArgSpec args_browser_close_tab[] = {{"handle", ArgKind::text}};
constexpr ArgSpec args_browser_read_page[] = {{"handle", ArgKind::text}};
constexpr ArgSpec args_browser_find_element[] = {{"handle", ArgKind::text}, {"query", ArgKind::text}};
constexpr ArgSpec args_browser_click[] = {{"handle", ArgKind::text},
                                          {"elementRef", ArgKind::text, kOptional},
                                          {"selector", ArgKind::text, kOptional},
                                          {"text", ArgKind::text, kOptional},
                                          {"native", ArgKind::boolean, kOptional}};
constexpr ArgSpec args_browser_fill[] = {{"handle", ArgKind::text}, {"fields", ArgKind::text}};
constexpr ArgSpec args_browser_select[] = {{"handle", ArgKind::text},
                                           {"elementRef", ArgKind::text, kOptional},
                                           {"selector", ArgKind::text, kOptional},
                                           {"value", ArgKind::text}};
constexpr ArgSpec args_browser_hover[] = {{"handle", ArgKind::text},
                                          {"elementRef", ArgKind::text, kOptional},
                                          {"selector", ArgKind::text, kOptional},
                                          {"text", ArgKind::text, kOptional}};
constexpr ArgSpec args_browser_press_keys[] = {{"handle", ArgKind::text}, {"keys", ArgKind::texts}};
constexpr ArgSpec args_browser_evaluate[] = {{"handle", ArgKind::text}, {"script", ArgKind::text}};
constexpr ArgSpec args_browser_go_back[] = {{"handle", ArgKind::text}};
constexpr ArgSpec args_browser_read_console[] = {{"handle", ArgKind::text}};
constexpr ArgSpec args_browser_set_viewport[] = {
    {"handle", ArgKind::text}, {"width", ArgKind::uint32}, {"height", ArgKind::uint32}};
constexpr ArgSpec args_browser_handle_dialog[] = {
    {"handle", ArgKind::text}, {"action", ArgKind::text}, {"promptText", ArgKind::text, kOptional}};
constexpr ArgSpec args_browser_wait_for_load[] = {{"handle", ArgKind::text}};
constexpr ArgSpec args_browser_scroll[] = {{"handle", ArgKind::text}, {"dy", ArgKind::integer}};

constexpr CommandRow kTable[] = {
    {"open_file", args_open_file, false, Mode::sync, Owner::workspace},
    {"grant_folder_access", args_grant_folder_access, false, Mode::sync, Owner::permissions},
    {"revoke_folder_access", args_revoke_folder_access, false, Mode::sync, Owner::permissions},
    {"cleanup_ke_duplicates", args_cleanup_ke_duplicates, false, Mode::sync, Owner::workspace},
    {"sync_all_skills_to_disk", args_sync_all_skills_to_disk, false, Mode::sync, Owner::workspace},
    {"local_watch_status", {}, false, Mode::sync, Owner::perception},
    {"keychain_get", args_keychain_get, true, Mode::sync, Owner::app},
    {"keychain_set", args_keychain_set, true, Mode::sync, Owner::app},
    {"keychain_delete", args_keychain_delete, true, Mode::sync, Owner::app},
    {"host_platform", {}, false, Mode::sync, Owner::app},
    {"local_platform_capabilities", {}, false, Mode::sync, Owner::app},
    {"local_accessibility_status", {}, false, Mode::sync, Owner::app},
    {"local_accessibility_request", {}, false, Mode::sync, Owner::app},
    {"local_screen_recording_status", {}, false, Mode::sync, Owner::app},
    {"local_screen_recording_request", {}, false, Mode::sync, Owner::app},
    {"local_microphone_status", {}, false, Mode::sync, Owner::app},
    {"local_microphone_request", {}, false, Mode::sync, Owner::app},
    {"local_calendar_status", {}, false, Mode::sync, Owner::app},
    {"local_calendar_request", {}, false, Mode::sync, Owner::app},
    {"local_open_accessibility_settings", {}, false, Mode::sync, Owner::app},
    {"local_open_screen_recording_settings", {}, false, Mode::sync, Owner::app},
    {"local_open_microphone_settings", {}, false, Mode::sync, Owner::app},
    {"local_open_calendar_settings", {}, false, Mode::sync, Owner::app},
    {"log_from_webview", args_log_from_webview, false, Mode::sync, Owner::diagnostics},
    {"read_log_tail", args_read_log_tail, true, Mode::sync, Owner::diagnostics},
    {"reveal_log_file", {}, true, Mode::sync, Owner::diagnostics},
    {"diagnostics_log_path", {}, true, Mode::sync, Owner::diagnostics},
    {"init_workspace", {}, false, Mode::sync, Owner::workspace},
    {"get_workspace_info", {}, false, Mode::sync, Owner::workspace},
    {"is_path_accessible", args_is_path_accessible, false, Mode::sync, Owner::permissions},
    {"open_workspace_folder", args_open_workspace_folder, false, Mode::sync, Owner::workspace},
    {"write_ke_to_disk", args_write_ke_to_disk, false, Mode::sync, Owner::workspace},
    {"read_ke_from_disk", args_read_ke_from_disk, false, Mode::sync, Owner::workspace},
    {"get_ke_disk_state", {}, false, Mode::sync, Owner::workspace},
    {"get_ke_id_by_path", args_get_ke_id_by_path, false, Mode::sync, Owner::workspace},
    {"delete_ke_by_id", args_delete_ke_by_id, false, Mode::sync, Owner::workspace},
    {"delete_ke_from_disk", args_delete_ke_from_disk, false, Mode::sync, Owner::workspace},
    {"move_ke_on_disk", args_move_ke_on_disk, false, Mode::sync, Owner::workspace},
    {"ensure_ke_folder", args_ensure_ke_folder, false, Mode::sync, Owner::workspace},
    {"rename_ke_folder", args_rename_ke_folder, false, Mode::sync, Owner::workspace},
    {"delete_ke_folder", args_delete_ke_folder, false, Mode::sync, Owner::workspace},
    {"sync_all_kes_to_disk", args_sync_all_kes_to_disk, false, Mode::sync, Owner::workspace},
    {"sync_skill_to_disk", args_sync_skill_to_disk, false, Mode::sync, Owner::workspace},
    {"delete_skill_from_disk", args_delete_skill_from_disk, false, Mode::sync, Owner::workspace},
    {"set_watcher_paused", args_set_watcher_paused, false, Mode::sync, Owner::workspace},
    {"pick_save_path", args_pick_save_path, true, Mode::sync, Owner::workspace},
    {"pick_folder_path", {}, true, Mode::sync, Owner::workspace},
    {"export_to_path", args_export_to_path, false, Mode::sync, Owner::workspace},
    {"export_bytes_to_path", args_export_bytes_to_path, false, Mode::sync, Owner::workspace},
    {"ensure_folder_at_path", args_ensure_folder_at_path, false, Mode::sync, Owner::workspace},
    {"local_revoke_app", args_local_revoke_app, false, Mode::sync, Owner::permissions},
    {"local_list_app_grants", {}, false, Mode::sync, Owner::permissions},
    {"local_ensure_folder", args_local_ensure_folder, false, Mode::async_blocking, Owner::permissions},
    {"local_grant_request_respond", args_local_grant_request_respond, false, Mode::async_blocking, Owner::permissions},
    {"run_prompt", args_run_prompt, true, Mode::async, Owner::claude_bridge},
    {"compact_session", args_compact_session, true, Mode::async, Owner::claude_bridge},
    {"kill_session", args_kill_session, false, Mode::async, Owner::claude_bridge},
    {"get_warm_sessions", {}, false, Mode::sync, Owner::claude_bridge},
    {"get_billing_mode", {}, false, Mode::sync, Owner::claude_bridge},
    {"detect_claude_code", {}, false, Mode::sync, Owner::claude_bridge},
    {"get_claude_auth", {}, false, Mode::sync, Owner::claude_bridge},
    {"test_claude_connection", args_test_claude_connection, false, Mode::sync, Owner::claude_bridge},
    {"local_capture_screen", args_local_capture_screen, false, Mode::async_blocking, Owner::perception},
    {"local_describe_screen", args_local_describe_screen, false, Mode::async_blocking, Owner::perception},
    {"local_find_on_screen", args_local_find_on_screen, false, Mode::async_blocking, Owner::perception},
    {"local_list_apps", {}, false, Mode::async_blocking, Owner::perception},
    {"local_watch_start", args_local_watch_start, true, Mode::async_blocking, Owner::perception},
    {"local_watch_stop", {}, true, Mode::sync, Owner::perception},
    {"local_watch_notes", {}, false, Mode::sync, Owner::perception},
    {"local_watch_latest", {}, false, Mode::sync, Owner::perception},
    {"local_click_at", args_local_click_at, true, Mode::async_blocking, Owner::actions},
    {"local_scroll_at", args_local_scroll_at, true, Mode::async_blocking, Owner::actions},
    {"local_type_text", args_local_type_text, true, Mode::async_blocking, Owner::actions},
    {"local_press_keys", args_local_press_keys, true, Mode::async_blocking, Owner::actions},
    {"local_click_element", args_local_click_element, true, Mode::async_blocking, Owner::actions},
    {"local_open_app", args_local_open_app, true, Mode::sync, Owner::actions},
    {"local_open_path", args_local_open_path, true, Mode::sync, Owner::actions},
    {"local_read_dir", args_local_read_dir, false, Mode::sync, Owner::actions},
    {"local_read_text_file", args_local_read_text_file, false, Mode::sync, Owner::actions},
    {"local_read_file_base64", args_local_read_file_base64, false, Mode::sync, Owner::actions},
    {"local_write_file", args_local_write_file, true, Mode::sync, Owner::actions},
    {"local_grant_app", args_local_grant_app, false, Mode::sync, Owner::actions},
    {"local_panic_stop", {}, true, Mode::sync, Owner::actions},
    {"local_driving_resume", {}, true, Mode::sync, Owner::actions},
    {"local_app_icon", args_local_app_icon, false, Mode::async_blocking, Owner::actions},
    {"local_connect_app", args_local_connect_app, true, Mode::async_blocking, Owner::actions},
    {"local_youtube_captions", args_local_youtube_captions, false, Mode::async, Owner::actions},
    {"chromium_pairing_code", {}, true, Mode::async, Owner::browser_bridge},
    {"chromium_status", {}, false, Mode::sync, Owner::browser_bridge},
    {"chromium_open_page", args_chromium_open_page, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_navigate", args_chromium_navigate, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_show_tab", args_chromium_show_tab, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_close_tab", args_chromium_close_tab, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_list_tabs", args_chromium_list_tabs, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_current_page", {}, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_read_page", args_chromium_read_page, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_find_element", args_chromium_find_element, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_click", args_chromium_click, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_fill", args_chromium_fill, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_select", args_chromium_select, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_hover", args_chromium_hover, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_press_keys", args_chromium_press_keys, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_evaluate", args_chromium_evaluate, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_go_back", args_chromium_go_back, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_read_console", args_chromium_read_console, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_set_viewport", args_chromium_set_viewport, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_handle_dialog", args_chromium_handle_dialog, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_wait_for_load", args_chromium_wait_for_load, true, Mode::async_blocking, Owner::browser_bridge},
    {"chromium_scroll", args_chromium_scroll, true, Mode::async_blocking, Owner::browser_bridge},
    {"browser_open_page", args_browser_open_page, true, Mode::sync, Owner::browser_bridge},
    {"browser_navigate", args_browser_navigate, true, Mode::sync, Owner::browser_bridge},
    {"browser_show_tab", args_browser_show_tab, true, Mode::sync, Owner::browser_bridge},
    {"browser_close_tab", args_browser_close_tab, true, Mode::sync, Owner::browser_bridge},
    {"browser_current_page", {}, false, Mode::sync, Owner::browser_bridge},
    {"browser_read_page", args_browser_read_page, true, Mode::sync, Owner::browser_bridge},
    {"browser_find_element", args_browser_find_element, true, Mode::sync, Owner::browser_bridge},
    {"browser_click", args_browser_click, true, Mode::sync, Owner::browser_bridge},
    {"browser_fill", args_browser_fill, true, Mode::sync, Owner::browser_bridge},
    {"browser_select", args_browser_select, true, Mode::sync, Owner::browser_bridge},
    {"browser_hover", args_browser_hover, true, Mode::sync, Owner::browser_bridge},
    {"browser_press_keys", args_browser_press_keys, true, Mode::sync, Owner::browser_bridge},
    {"browser_evaluate", args_browser_evaluate, true, Mode::sync, Owner::browser_bridge},
    {"browser_go_back", args_browser_go_back, true, Mode::sync, Owner::browser_bridge},
    {"browser_read_console", args_browser_read_console, true, Mode::sync, Owner::browser_bridge},
    {"browser_set_viewport", args_browser_set_viewport, true, Mode::sync, Owner::browser_bridge},
    {"browser_handle_dialog", args_browser_handle_dialog, true, Mode::sync, Owner::browser_bridge},
    {"browser_wait_for_load", args_browser_wait_for_load, true, Mode::sync, Owner::browser_bridge},
    {"browser_scroll", args_browser_scroll, true, Mode::sync, Owner::browser_bridge},
    {"browser_list_tabs", {}, false, Mode::sync, Owner::browser_bridge},
    {"browser_media_playing", {}, false, Mode::sync, Owner::browser_bridge},
    {"browser_default", {}, false, Mode::sync, Owner::browser_bridge},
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
  for (std::size_t i = 0; i < kCommandCount; ++i)
    index.order[fill[kTable[i].name.size()]++] = static_cast<std::uint8_t>(i);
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

std::string_view owner_name(Owner owner) {
  switch (owner) {
    case Owner::app:
      return "app";
    case Owner::diagnostics:
      return "diagnostics";
    case Owner::permissions:
      return "permissions";
    case Owner::workspace:
      return "workspace";
    case Owner::claude_bridge:
      return "claude_bridge";
    case Owner::perception:
      return "perception";
    case Owner::actions:
      return "actions";
    case Owner::browser_bridge:
      return "browser_bridge";
  }
  return "unknown";
}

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
// serial worker so their order holds. A companion's file and app commands touch folders that may
// never answer (a hung share): none of them runs on the main thread.
constexpr Placed kPlaced[] = {
    {"detect_claude_code", Placement::worker},     {"get_claude_auth", Placement::worker},
    {"test_claude_connection", Placement::worker}, {"reveal_log_file", Placement::worker},
    {"browser_default", Placement::worker},        {"local_open_path", Placement::worker},
    {"local_write_file", Placement::worker},       {"pick_save_path", Placement::worker},
    {"pick_folder_path", Placement::worker},       {"keychain_get", Placement::serial_worker},
    {"keychain_set", Placement::serial_worker},    {"keychain_delete", Placement::serial_worker},
    {"local_read_dir", Placement::worker},         {"local_read_text_file", Placement::worker},
    {"local_read_file_base64", Placement::worker}, {"local_open_app", Placement::worker},
};
}  // namespace

Placement placement(const CommandRow& row) {
  if (row.mode != Mode::sync) return Placement::caller;
  for (const auto& p : kPlaced)
    if (p.name == row.name) return p.where;
  return Placement::caller;
}

}  // namespace corvu::app
