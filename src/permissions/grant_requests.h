#pragma once
// Consent cards: a companion that needs an ungranted app, folder or browser pairing raises a
// request, the page shows a card ("corvu-grant-request") and the asking thread waits, on the
// blocking pool, until the user answers through local_grant_request_respond or the time-out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/browsers.h"
#include "common/json.h"
#include "common/result.h"

namespace corvu::shell {
class AppHandle;
}
namespace corvu::windowing {
class Screen;
}

namespace corvu::permissions {

enum class GrantKind : std::uint8_t { app = 0, folder = 1, accessibility = 2, screen_recording = 3, pairing = 4 };
std::string_view grant_kind_name(GrantKind kind);

inline constexpr std::chrono::milliseconds kAppConsentTimeout{120'000};
inline constexpr std::chrono::milliseconds kFolderConsentTimeout{120'000};
inline constexpr std::chrono::milliseconds kPairingConsentTimeout{300'000};

// The event payload; `actor` is left out when absent.
struct GrantRequest {
  std::string nonce;
  GrantKind kind = GrantKind::app;
  std::string subject;
  std::string bundle_id;
  std::string display_name;
  std::string action;
  std::optional<std::string> actor;
};
void to_json(OrderedJson& j, const GrantRequest& v);

// Raises a card and blocks the calling thread until it is answered or `timeout` passes. Success
// when allowed; otherwise the denied or time-out sentence of the kind.
Result<void> request_user_consent(shell::AppHandle& app, GrantKind kind, const std::string& subject,
                                  const std::string& display_name, std::string action,
                                  std::chrono::milliseconds timeout, std::optional<std::string> actor);

// Carries out an allowed request: app -> grant_app (the identity read on `screen`), folder ->
// grant_folder + is_path_allowed, pairing -> the browser must be linked; the other kinds need nothing.
Result<void> answer_grant_allow(windowing::Screen& screen, GrantKind kind, const std::string& subject,
                                const std::string& display_name);
using AllowAction = std::function<Result<void>(GrantKind, const std::string& subject, const std::string& display_name)>;
// Answers the pending request of `nonce` and every pending request of the same kind and subject;
// an allow is carried out by `allow_action` (answer_grant_allow for the program).
Result<void> answer_grant_request(std::string_view nonce, bool allow, const AllowAction& allow_action);
// Number of requests still waiting (for tests and diagnostics).
std::size_t pending_grant_count();

// Whether the browser extension is linked; the browser bridge installs this probe. Until then
// pairing allows answer "{} is not paired yet.".
void set_browser_link_probe(std::function<bool()> probe);

// Succeeds when the path is allowed (a missing path is judged by its containing folder);
// otherwise asks for the folder through the process-wide application handle.
// `actor` is the companion the card names.
Result<void> check_folder_grant(const std::string& path, std::string_view action,
                                std::chrono::milliseconds timeout = kFolderConsentTimeout,
                                std::optional<std::string> actor = std::nullopt);

// The app gate shared by the desktop actions and the browser bridge: no id -> refusal;
// check_app_allowed (the identity read on `screen`); when not granted yet, asks on a card and
// checks again.
Result<void> require_app_grant(shell::AppHandle& app, windowing::Screen& screen, std::optional<std::string> app_id,
                               const std::string& display_name, const std::string& action,
                               std::optional<std::string> actor,
                               std::chrono::milliseconds timeout = kAppConsentTimeout);

// The grant check of a browser tab action: require_app_grant for the browser of `kind`. The
// action gate has run before it (browser_bridge's run_gate).
Result<void> browser_grant_check(shell::AppHandle& app, windowing::Screen& screen, browsers::BrowserKind kind,
                                 const std::string& action, std::chrono::milliseconds timeout = kAppConsentTimeout,
                                 std::optional<std::string> actor = std::nullopt);

struct RunningAppRef {
  std::string name;
  std::optional<std::string> id;
};
using FindRunningApp = std::function<std::optional<RunningAppRef>(std::string_view text)>;
// The connect check of a non-browser app: "{} is connected." or one refusal sentence.
Result<std::string> connect_app_check(shell::AppHandle& app, windowing::Screen& screen, const std::string& app_text,
                                      const std::string& action, const FindRunningApp& find_running_app,
                                      std::chrono::milliseconds timeout = kAppConsentTimeout,
                                      std::optional<std::string> actor = std::nullopt);

}  // namespace corvu::permissions
