#pragma once
// The page scripts the browser commands send to a tab with the "eval" operation, and the checks
// made on the native side before anything is sent. Every builder is a pure text function: the
// caller's values go in as JSON literals, so no value can change what the script does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvu::browser_bridge {

// Shared texts placed at the top of several scripts (functions local to each run).
extern const std::string_view kRefStorePrelude;
extern const std::string_view kFinderPrelude;
extern const std::string_view kSensitiveFieldPrelude;
extern const std::string_view kElementHelpers;
extern const std::string_view kInteractiveSelector;

// Fixed expressions and scripts.
extern const std::string_view kReadyStateProbe;
extern const std::string_view kViewportProbe;
extern const std::string_view kGoBackScript;
extern const std::string_view kConsoleHookScript;

using OptText = std::optional<std::string>;

// A JSON string literal of `text`, or `null` when absent.
std::string js_literal(const OptText& text);

std::string click_script(const OptText& ref, const OptText& selector, const OptText& text);
std::string hover_script(const OptText& ref, const OptText& selector, const OptText& text);
std::string locate_point_script(const OptText& ref, const OptText& selector, const OptText& text);
// `fields_json` is the caller's array written back as compact JSON.
std::string fill_script(std::string_view fields_json);
std::string select_script(const OptText& ref, const OptText& selector, const std::string& value);
// `keys_json` is the key list as a JSON array of strings.
std::string press_keys_script(std::string_view keys_json);
std::string scroll_script(std::int64_t dy);
std::string read_page_script(std::size_t text_cap, std::size_t element_cap);
std::string find_element_script(const std::string& query, std::size_t match_cap);
std::string wrap_eval_script(const std::string& script, std::size_t cap);
std::string dialog_script(bool accept, const OptText& prompt_text);

// Nothing, or "Only http(s) pages are opened — no custom schemes.".
inline constexpr std::string_view kOnlyHttpText = "Only http(s) pages are opened \u2014 no custom schemes.";
bool is_http_url(std::string_view url);

// The text less every character with the Unicode White_Space property.
std::string strip_script_whitespace(std::string_view text);
// "cookies", "site storage" or nothing: a textual deny-list over the whitespace-free,
// fully lower-cased script. Not a boundary: a determined script can spell its way around it.
std::optional<std::string_view> script_touches_storage(std::string_view script);
std::string storage_refusal(std::string_view kind);

}  // namespace corvu::browser_bridge
