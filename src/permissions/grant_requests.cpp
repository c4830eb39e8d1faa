/*
 * Asks the user on screen for a permission an action lacks and holds the asking thread until an
 * answer or the time-out. The checks at the end first ask the policy whether the action is already
 * allowed; if it is not, they put an entry in one shared table, emit an event for the card and
 * sleep. The card's answer comes back on another thread with the entry's nonce, carries out the
 * grant, then marks the entry and wakes the sleepers. A yes from the card is not taken as enough:
 * the folder and app checks ask the policy again before the action may go on.
 */
#include "permissions/grant_requests.h"
#include "common/ids.h"

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>

#include "common/browsers.h"
#include "common/known_folders.h"
#include "common/paths.h"
#include "permissions/app_grants.h"
#include "permissions/code_places.h"
#include "permissions/granted_folders.h"
#include "permissions/stall_guard.h"
#include "permissions/workspace_file.h"
#include "platform/shell/app_handle.h"

namespace corvu::permissions {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGrantRequestEvent = "corvu-grant-request";
constexpr std::string_view kExpired = "That permission request has expired or was already answered.";
constexpr std::string_view kUnresolvedFolder =
    "That path is outside the folders you granted and could not be resolved.";

// failed: the user allowed it, but carrying it out failed (the grant could not be saved, ...).
enum class GrantState { pending, allowed, denied, failed };

struct PendingGrant {
  // The app id or folder path asked about. Together with the kind it decides which waiting entries
  // one answer settles, so two requests for the same subject share an answer.
  std::string subject;
  std::string display_name;
  GrantKind kind;
  GrantState state = GrantState::pending;
  std::string failure;  // the sentence of a failed allow
};

// PENDING_GRANTS: one lock over the table; every waiting requester sleeps on `changed`. The lock
// is never held while an event is emitted, an allow action runs or another subsystem is called.
struct PendingTable {
  std::mutex mutex;
  std::condition_variable changed;
  // Keyed by nonce. The transparent std::less<> lets an answer look up its string_view without
  // building a string.
  std::map<std::string, PendingGrant, std::less<>> entries;
};

PendingTable& pending_table() {
  static PendingTable table;
  return table;
}

// Guards the probe below, which may be replaced on one thread while an answer reads it on another.
std::mutex g_probe_mutex;
std::function<bool()> g_browser_link_probe;

// The answer names the companion the card named (the one that asked), "Corvu" when none did.
std::string wording(GrantKind kind, const std::string& display_name, const std::optional<std::string>& actor) {
  // Only the app wording uses the actor: with actor "Mira" and display name "Files" it gives
  // "allow Mira to control Files". An actor that is present but empty counts as none. Pairing
  // yields an empty text because both callers return their own pairing sentence before they get
  // here.
  switch (kind) {
    case GrantKind::app:
      return "allow " + (actor && !actor->empty() ? *actor : std::string("Corvu")) + " to control " + display_name;
    case GrantKind::folder:
      return "allow access to the folder " + display_name;
    case GrantKind::accessibility:
      return "turn on macOS Accessibility for Corvu OS";
    case GrantKind::screen_recording:
      return "turn on macOS Screen Recording for Corvu OS";
    case GrantKind::pairing:
      return {};
  }
  return {};
}

std::string denied_sentence(GrantKind kind, const std::string& display_name, const std::optional<std::string>& actor) {
  if (kind == GrantKind::pairing)
    return "The user chose \"Not now\" on the " + display_name +
           " pairing card, so it is still not paired. Respect that \u2014 don't retry unless they change their mind.";
  return "The user was asked on screen to " + wording(kind, display_name, actor) +
         " and chose \"Not now\", so this action did not run. Respect that \u2014 don't retry unless they change "
         "their mind, and never send them to Settings: the card is the way to allow it.";
}

std::string timeout_sentence(GrantKind kind, const std::string& display_name, const std::optional<std::string>& actor) {
  if (kind == GrantKind::pairing)
    return display_name +
           " is still not paired \u2014 the card on screen has the steps (install the extension, paste the code, "
           "press Pair). Nothing runs until it pairs.";
  return "Asked the user on screen to " + wording(kind, display_name, actor) +
         " \u2014 still waiting on their click. Nothing was granted and this action did not run; once they allow "
         "it, try again. Don't send them to Settings: the card on their screen is the way to allow it.";
}

// Settles every pending entry of this kind and subject, not just the one whose card was clicked:
// requests for "Editor" and "editor" are both answered by one click. Entries already settled keep
// their first outcome, and `failure` is filled only for a failed allow.
void set_pending_grant_state(GrantKind kind, const std::string& subject, GrantState state,
                             const std::string& failure = {}) {
  auto& table = pending_table();
  {
    std::lock_guard lock(table.mutex);
    for (auto& [nonce, entry] : table.entries)
      if (entry.state == GrantState::pending && entry.kind == kind && ascii_iequals(entry.subject, subject)) {
        entry.state = state;
        entry.failure = failure;
      }
  }
  // All requesters share one condition variable, so each must wake and look at its own entry;
  // waking a single one could pick a thread whose entry has not changed.
  table.changed.notify_all();
}

// A missing path is judged by the folder that would hold it, so that a file about to be written
// into an allowed folder passes.
bool path_or_container_allowed(const std::string& path) {
  if (is_path_allowed(path)) return true;
  // A path that exists is judged by itself alone, so one that was just refused stays refused even
  // if its folder is allowed. Only a missing path such as docs/new.txt falls through to the
  // question about docs.
  if (paths::exists(path)) return false;
  auto up = paths::parent(path);
  return up && !up->empty() && is_path_allowed(up->string());
}

}  // namespace

std::string_view grant_kind_name(GrantKind kind) {
  switch (kind) {
    case GrantKind::app:
      return "app";
    case GrantKind::folder:
      return "folder";
    case GrantKind::accessibility:
      return "accessibility";
    case GrantKind::screen_recording:
      return "screen_recording";
    case GrantKind::pairing:
      return "pairing";
  }
  return "app";
}

void to_json(OrderedJson& j, const GrantRequest& v) {
  j = OrderedJson::object();
  j["nonce"] = v.nonce;
  j["kind"] = grant_kind_name(v.kind);
  j["subject"] = v.subject;
  j["bundle_id"] = v.bundle_id;
  j["display_name"] = v.display_name;
  j["action"] = v.action;
  // The key is left out when no actor is known, rather than sent as null.
  if (v.actor) j["actor"] = *v.actor;
}

Result<void> request_user_consent(shell::AppHandle& app, GrantKind kind, const std::string& subject,
                                  const std::string& display_name, std::string action,
                                  std::chrono::milliseconds timeout, std::optional<std::string> actor) {
  auto& table = pending_table();
  std::string nonce = new_uuid_v4();
  {
    std::lock_guard lock(table.mutex);
    // The entry must be in the table before the event goes out; otherwise a quick answer would
    // find no nonce and be told that the request has expired.
    table.entries.emplace(nonce, PendingGrant{subject, display_name, kind, GrantState::pending, {}});
  }
  // `actor` is moved into the request here, so the sentences at the end read request.actor.
  // `bundle_id` repeats the subject for apps and is empty for the other kinds.
  GrantRequest request{
      nonce, kind, subject, kind == GrantKind::app ? subject : std::string(), display_name, std::move(action), std::move(actor)};
  app.emit(kGrantRequestEvent, OrderedJson(request));

  std::unique_lock lock(table.mutex);
  // One fixed deadline for the whole wait: wake-ups meant for other requests, or spurious ones,
  // send the loop round again without lengthening it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  GrantState outcome = GrantState::pending;
  std::string failure;
  for (;;) {
    // The state is read before the first wait, so an answer that arrived between the emit and this
    // lock is not slept through.
    auto it = table.entries.find(nonce);
    if (it == table.entries.end()) break;
    outcome = it->second.state;
    failure = it->second.failure;
    if (outcome != GrantState::pending) break;
    if (table.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      // `it` is still valid after the wait, since a map keeps its iterators when other entries
      // come and go, and this entry is erased only by its own requester below.
      outcome = it->second.state;  // an answer may have come with the time-out
      failure = it->second.failure;
      break;
    }
  }
  // The requester removes its own entry whatever the outcome. From then on a late click with this
  // nonce gets the expired sentence.
  table.entries.erase(nonce);
  lock.unlock();

  switch (outcome) {
    case GrantState::allowed:
      return ok();
    case GrantState::denied:
      return Error(denied_sentence(kind, display_name, request.actor));
    // The user said yes; what stopped it is theirs to know, not a "Not now".
    case GrantState::failed:
      return Error(failure);
    case GrantState::pending:
      break;
  }
  return Error(timeout_sentence(kind, display_name, request.actor));
}

// Carries out a yes according to its kind. An error returned here reaches both the card, as the
// command's answer, and the waiting requester, as its failure sentence.
Result<void> answer_grant_allow(windowing::Screen& screen, GrantKind kind, const std::string& subject,
                                const std::string& display_name) {
  switch (kind) {
    case GrantKind::app: {
      auto granted = grant_app(screen, subject, display_name);
      if (!granted) return Error(granted.error().message, granted.error().code());
      return ok();
    }
    case GrantKind::folder: {
      auto granted = grant_folder_checked(subject, display_name);
      if (!granted) return std::move(granted).error();
      // A refused folder can still come back from the grant call as a success holding the
      // unchanged list, so the policy is asked whether the folder really became allowed.
      if (!is_path_allowed(subject)) return Error("That folder cannot be granted \u2014 it is a protected location.");
      return ok();
    }
    case GrantKind::pairing: {
      std::function<bool()> probe;
      {
        std::lock_guard lock(g_probe_mutex);
        // The probe is copied under the lock and called after it is released, so a slow probe does
        // not hold up set_browser_link_probe. An empty probe counts as not paired, since calling
        // it would throw.
        probe = g_browser_link_probe;
      }
      if (!probe || !probe()) return Error(display_name + " is not paired yet.");
      return ok();
    }
    case GrantKind::accessibility:
    case GrantKind::screen_recording:
      // Nothing is stored for these two; the click only releases the waiting requester.
      return ok();
  }
  return ok();
}

Result<void> answer_grant_request(std::string_view nonce, bool allow, const AllowAction& allow_action) {
  auto& table = pending_table();
  GrantKind kind = GrantKind::app;
  std::string subject;
  std::string display_name;
  {
    // The details are copied out because the entry may be erased by its requester as soon as the
    // lock is released. An unknown nonce and a settled entry get the same answer.
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(nonce);
    if (it == table.entries.end() || it->second.state != GrantState::pending) return Error(std::string(kExpired));
    kind = it->second.kind;
    subject = it->second.subject;
    display_name = it->second.display_name;
  }
  if (!allow) {
    set_pending_grant_state(kind, subject, GrantState::denied);
    return ok();
  }
  // The grant is carried out before the entry is marked allowed, because the woken requester
  // checks the policy at once and must find the grant in place.
  auto done = allow_action(kind, subject, display_name);
  if (done)
    set_pending_grant_state(kind, subject, GrantState::allowed);
  else
    set_pending_grant_state(kind, subject, GrantState::failed, done.error().message);
  return done;
}

std::size_t pending_grant_count() {
  auto& table = pending_table();
  std::lock_guard lock(table.mutex);
  // Includes entries that are already answered but whose requester has not yet woken to erase
  // them.
  return table.entries.size();
}

void set_browser_link_probe(std::function<bool()> probe) {
  std::lock_guard lock(g_probe_mutex);
  g_browser_link_probe = std::move(probe);
}

namespace {

// The folder a card would ask for, with the name it shows; or none when the path is allowed
// already.
struct FolderAsk {
  bool allowed = false;
  std::string subject;
  std::string display_name;
};

Result<FolderAsk> folder_to_ask(const std::string& path) {
  if (path_or_container_allowed(path)) return FolderAsk{true, {}, {}};
  std::error_code ec;
  std::optional<fs::path> folder;
  // A card asks for a folder: a directory is asked for itself, anything else by its parent, so
  // docs/a.txt asks for docs. With `ec` given, a failed look-up reads as "not a directory" instead
  // of throwing.
  if (fs::is_directory(path, ec))
    folder = fs::path(path);
  else
    folder = paths::parent(path);
  if (!folder) return Error(std::string(kUnresolvedFolder));
  auto canonical = paths::canonical(*folder);
  if (!canonical) return Error(std::string(kUnresolvedFolder));
  const fs::path& dir = canonical.value();
  if (!paths::parent(dir)) return Error(std::string(kUnresolvedFolder));  // "/" itself
  if (auto profile = known_folders::profile()) {
    auto home = paths::canonical(*profile);
    fs::path home_path = home ? std::move(home).value() : *profile;
    // Each lying under the other means both are the same folder, so the home folder itself is
    // refused while a folder inside it can still be offered.
    if (paths::lies_under(dir, home_path) && paths::lies_under(home_path, dir))
      return Error(std::string(kUnresolvedFolder));
  }
  // The program's own configuration, and every folder holding it, is never offered on a card.
  if (touches_own_configuration(dir)) return PolicyError::of(PolicyKind::own_configuration).to_error();
  FolderAsk ask;
  ask.subject = paths::display_text(dir);
  auto name = paths::final_name(dir);
  ask.display_name = name ? paths::display_text(fs::path(*name)) : ask.subject;
  // A folder where files run as programs says so on its card: reading there is what the card
  // allows, and a companion's write there is refused whatever the answer.
  if (auto kind = code_place_kind(dir)) ask.display_name += " (" + std::string(*kind) + ")";
  // For a canonical /home/a/.local/bin the subject is the full path and the display name is "bin
  // (programs on your command path)".
  return ask;
}

}  // namespace

Result<void> check_folder_grant(const std::string& path, std::string_view action, std::chrono::milliseconds timeout,
                                std::optional<std::string> actor) {
  // Every question to the file system is bounded: a folder that never answers costs this
  // check a sentence, and the card's wait stays the only long one.
  auto asked = run_bounded<Result<FolderAsk>>(file_call_bound(), [path] { return folder_to_ask(path); });
  if (!asked) return Error(std::string(kStalledFolder));
  CORVU_TRY(FolderAsk ask, std::move(*asked));
  if (ask.allowed) return ok();
  shell::AppHandle* app = shell::stored_app_handle();
  if (!app) return Error("Consent cards are not available yet \u2014 the app is still starting.");
  CORVU_TRY_VOID(request_user_consent(*app, GrantKind::folder, ask.subject, ask.display_name, std::string(action),
                                      timeout, std::move(actor)));
  // The card was about a folder, while the action needs this path, so the original question is put
  // again after a yes.
  auto allowed = run_bounded<bool>(file_call_bound(), [path] { return path_or_container_allowed(path); });
  if (!allowed) return Error(std::string(kStalledFolder));
  if (!*allowed) return Error("That folder is still outside what you allowed, so nothing was read or written.");
  return ok();
}

Result<void> require_app_grant(shell::AppHandle& app, windowing::Screen& screen, std::optional<std::string> app_id,
                               const std::string& display_name, const std::string& action,
                               std::optional<std::string> actor, std::chrono::milliseconds timeout) {
  if (!app_id) return Error("That app could not be identified, so it cannot be driven.");
  auto allowed = check_app_allowed(screen, *app_id);
  if (allowed) return ok();
  // Only a missing grant can be cured by a card. Other policy refusals, such as a block-listed
  // app, are returned at once without asking the user.
  if (allowed.error().kind != PolicyKind::not_granted) return allowed.error().to_error();
  CORVU_TRY_VOID(request_user_consent(app, GrantKind::app, *app_id, display_name, action, timeout, std::move(actor)));
  auto again = check_app_allowed(screen, *app_id);
  if (!again) return again.error().to_error();
  return ok();
}

Result<void> browser_grant_check(shell::AppHandle& app, windowing::Screen& screen, browsers::BrowserKind kind,
                                 const std::string& action, std::chrono::milliseconds timeout,
                                 std::optional<std::string> actor) {
  // A browser is asked for under its executable name as the app id, so it shares the grant of the
  // ordinary app check.
  return require_app_grant(app, screen, std::string(browsers::executable_name(kind)),
                           std::string(browsers::display_name(kind)), action, std::move(actor), timeout);
}

Result<std::string> connect_app_check(shell::AppHandle& app, windowing::Screen& screen, const std::string& app_text,
                                      const std::string& action,
                                      const FindRunningApp& find_running_app, std::chrono::milliseconds timeout,
                                      std::optional<std::string> actor) {
  // An empty finder is treated like one that finds nothing. The grant is asked for the id of the
  // app that was found, not for the text that was typed.
  auto found = find_running_app ? find_running_app(app_text) : std::nullopt;
  if (!found) return Error("No running app matches \"" + app_text + "\". Open it, then ask to connect it again.");
  CORVU_TRY_VOID(require_app_grant(app, screen, found->id, found->name, action, std::move(actor), timeout));
  return found->name + " is connected.";
}

}  // namespace corvu::permissions
