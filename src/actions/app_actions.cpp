/*
 * Carries out the commands that open, allow, press in and connect applications, and looks up their
 * icons. Each command that acts on an application first resolves the name the companion gave,
 * preferring a running application where it can open one, and then works through its refusals
 * before anything is started or pressed. Opening relies on the blocklist and launcher checks,
 * pressing on a grant and the send guard, and connecting on a consent card or the browser bridge.
 * The bridge probe and the icon cache are shared between threads, each behind its own mutex.
 */
#include "actions/app_actions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "actions/action_gate.h"
#include "actions/app_icons.h"
#include "actions/installed_apps.h"
#include "actions/keyboard.h"
#include "actions/text_units.h"
#include "common/browsers.h"
#include "common/utf8.h"
#include "permissions/app_grants.h"
#include "permissions/blocklist.h"
#include "permissions/grant_requests.h"
#include "permissions/granted_folders.h"
#include "platform/shell/app_handle.h"
#include "platform/windowing/identity.h"

namespace corvu::actions {
namespace {

constexpr std::string_view kOffLimits =
    "That app is off-limits \xE2\x80\x94 terminals, Windows Settings, credential prompts and password managers are "
    "never opened or driven by a companion.";

struct Browser {
  std::string_view id;
  std::string_view name;
};

// Matches the key as given; connect_app lower-cases the name before calling.
std::optional<Browser> browser_for_key(std::string_view key) {
  auto kind = browsers::chromium_browser_kind(key);
  if (!kind) return std::nullopt;
  return Browser{browsers::application_identifier(*kind), browsers::display_name(*kind)};
}

constexpr std::string_view kOwnWindow = "Corvu OS never drives its own window.";
constexpr std::string_view kReachableLauncher =
    "That app's launcher lies where a companion can write, so it was not started \xE2\x80\x94 only launchers "
    "installed in the system's or your own application folders start.";
constexpr std::string_view kCommandLauncher =
    "That app launcher runs a command line of its own rather than an application, so it was not started.";

// Whether the file at `path` is the running program (the same file, or the program's name).
bool is_own_program_file(const std::string& path) {
  struct stat own {
  }, other{};
  // stat follows links, so a symlink or hard link under another name still leads to the same
  // device and inode. If either file can't be examined the answer is false.
  if (::stat("/proc/self/exe", &own) != 0 || ::stat(path.c_str(), &other) != 0) return false;
  return own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

// A launcher may start only when no companion could have written it: a regular file, owned by
// the user or the system and writable by no one else, lying outside the workspace and every
// granted folder (where a companion writes), wherever its links lead.
bool launcher_is_trusted(const std::string& entry_file) {
  if (entry_file.empty()) return true;  // found on $PATH: no launcher
  struct stat st {};
  // stat follows links, so the type, owner and mode tested here are those of the final target, not
  // of the link.
  if (::stat(entry_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  if (st.st_mode & S_IWOTH) return false;
  // The answer is inverted: a path that companions are allowed to reach is one they could have
  // written, which rules the launcher out.
  return !permissions::is_path_allowed(entry_file);
}

// The program behind wrappers that only start another one ("nohup", "setsid", "env X=1", ...).
std::size_t first_real_word(const std::vector<std::string>& argv) {
  static constexpr std::string_view kWrappers[] = {"env",     "nohup", "setsid",  "nice", "ionice", "stdbuf",
                                                   "timeout", "chrt",  "taskset", "time", "exec"};
  std::size_t i = 0;
  while (i < argv.size()) {
    // For a word without a slash find_last_of gives npos, and npos + 1 is 0, so the whole word is
    // kept.
    const std::string base = argv[i].substr(argv[i].find_last_of('/') + 1);
    bool wrapper = false;
    for (auto w : kWrappers) wrapper = wrapper || base == w;
    if (!wrapper) return i;
    // Skips the wrapper's options, assignments and plain numbers or durations, then lets the outer
    // loop test the next word, so wrappers may be nested. For "timeout 10s env X=1 sh -c ls" it
    // skips "10s", sees "env" as another wrapper, skips "X=1" and returns the index of "sh", 4.
    for (++i; i < argv.size(); ++i) {
      const std::string& a = argv[i];
      const bool number = !a.empty() && a.find_first_not_of("0123456789.smhd") == std::string::npos;
      if (!(a.starts_with("-") || a.find('=') != std::string::npos || number)) break;
    }
  }
  // Reached when the list is empty or holds nothing but wrappers and their arguments; the result
  // is then argv.size(), which callers must test before indexing.
  return i;
}

// A launcher whose command is an interpreter given its program on the command line itself
// ("python3 -c ...", "sh -c ...", "perl -e ...", any awk), or a program that runs others.
bool runs_inline_command(const std::vector<std::string>& argv) {
  const std::size_t i = first_real_word(argv);
  // A command made only of wrappers, such as "env" alone, names no application and counts as
  // inline; an empty list does not.
  if (i >= argv.size()) return !argv.empty();
  const std::string base = argv[i].substr(argv[i].find_last_of('/') + 1);
  static constexpr std::string_view kRunners[] = {"awk", "gawk", "mawk", "nawk", "busybox", "xargs", "find", "sed"};
  // These match whatever their arguments are, unlike the interpreters below, where the options
  // decide.
  for (auto r : kRunners)
    if (base == r) return true;
  if (!windowing::is_interpreter(argv[i])) return false;
  for (std::size_t k = i + 1; k < argv.size(); ++k) {
    const std::string& a = argv[k];
    // The first word that is not an option ends the search. "python3 -u -c code" passes over "-u"
    // and is caught at "-c", while "python3 app.py -c x" stops at "app.py", because the later "-c"
    // belongs to the script.
    if (!a.starts_with("-")) return false;  // a script file names the program
    // A lone "-" makes the interpreter read its program from standard input; the last test catches
    // code glued to the option, as in "-cls".
    if (a == "-c" || a == "-e" || a == "-E" || a == "-" || a == "--eval" || a == "-p" || a == "--print" ||
        (a.starts_with("-c") && a.size() > 2))
      return true;
  }
  return false;
}

std::mutex& probe_mutex() {
  static std::mutex m;
  return m;
}
BridgeConnected& probe_slot() {
  static BridgeConnected probe;
  return probe;
}

}  // namespace

Result<std::string> open_app(const ActionContext& ctx, const std::string& app,
                             const std::optional<std::string>& actor) {
  // Set up before any check, so the indicator also shows briefly for a request that is refused;
  // every return below switches it off.
  DrivingScope indicator(ctx.app, "Opening " + app, actor);
  const std::string name(utf8::trim(app));
  if (name.empty()) return Error("No app was named.");
  if (auto running = ctx.view->find_running_app(name)) {
    // Without an identity the blocklist can't be consulted, so the request is refused rather than
    // let through.
    if (!running->bundle_id)
      return Error("\"" + running->name +
                   "\" could not be identified (its executable is not readable), so it was not touched.");
    if (permissions::is_blocklisted_app(*running->bundle_id)) return Error(std::string(kOffLimits));
    // Comparing process ids alone would miss a second process running this same program.
    if (running->pid == ctx.own_pid || windowing::runs_own_program(running->pid)) return Error(std::string(kOwnWindow));
    CORVU_TRY_VOID(bring_app_to_front(ctx, running->pid));
    return "Brought " + running->name + " to the front.";
  }
  auto installed = discover_installed_app(name);
  if (!installed) return Error("No app matching \"" + name + "\" is running or installed.");
  // An installed application can carry two identifiers, and a match on either one refuses it. The
  // desktop id may be empty and is then left out.
  if (permissions::is_blocklisted_app(installed->bundle_id) ||
      (!installed->desktop_id.empty() && permissions::is_blocklisted_app(installed->desktop_id)))
    return Error(std::string(kOffLimits));
  // An entry that asks for a terminal would open one: a terminal is never opened for a companion.
  if (installed->terminal)
    return Error(installed->name +
                 " runs in a terminal window, and terminals are off-limits \xE2\x80\x94 it was not opened.");
  if (is_own_program_file(installed->path)) return Error(std::string(kOwnWindow));
  if (!launcher_is_trusted(installed->entry_file)) return Error(std::string(kReachableLauncher));
  std::vector<std::string> command{installed->path};
  command.insert(command.end(), installed->args.begin(), installed->args.end());
  // The program path must be the first word, since the wrapper search starts there. A program
  // found on $PATH has no launcher file and skips this check.
  if (!installed->entry_file.empty() && runs_inline_command(command)) return Error(std::string(kCommandLauncher));
  auto launched = launch_app(installed->path, installed->args);
  if (!launched) return Error("Could not launch " + installed->name + ": " + launched.error().message);
  return "Launched " + installed->name + ".";
}

Result<OrderedJson> grant_running_app(const ActionContext& ctx, const std::string& app) {
  const std::string name(utf8::trim(app));
  // An empty name is never handed to the search; it ends in the same refusal as a name without a
  // match.
  auto running = name.empty() ? std::nullopt : ctx.view->find_running_app(name);
  if (!running) return Error("No running app matches \"" + name + "\".");
  if (!running->bundle_id)
    return Error("That app could not be identified (its executable is not readable), so it can't be allowed.");
  auto granted = permissions::grant_app(*ctx.screen, *running->bundle_id, running->name);
  if (!granted) return Error(granted.error().message);
  // Reads the grant back, so the reply describes what the permission check now finds rather than
  // what was asked for.
  auto stored = permissions::check_app_allowed(*ctx.screen, *running->bundle_id);
  if (!stored) return Error(stored.error().message);
  OrderedJson j;
  permissions::to_json(j, stored.value());
  return j;
}

Result<std::string> press_element_blocking(const ActionContext& ctx, const std::string& app, const std::string& locator,
                                           const std::optional<std::string>& actor) {
  const std::string name(utf8::trim(app));
  auto running = name.empty() ? std::nullopt : ctx.view->find_running_app(name);
  if (!running) return Error("No running app matches \"" + name + "\".");
  if (running->pid == ctx.own_pid) return Error("Corvu OS never drives its own window.");
  // Comes before the grant, so an application that may not be read is refused without bothering
  // the user with a consent card.
  CORVU_TRY_VOID(ctx.view->require_app_readable(running->bundle_id, running->name));
  CORVU_TRY_VOID(require_grant(ctx, *running, "click a control in " + running->name, actor));
  // The gate's secure-input test once more: the consent card may have been open for minutes.
  if (ctx.view->focused_field_is_password())
    return Error("A password field has focus right now \xE2\x80\x94 refusing to press anything.");
  DrivingScope indicator(ctx.app, "Clicking in " + running->name, actor);
  // A press is input like any other: it goes out under the send guard, after the stop check.
  std::optional<std::string> element;
  CORVU_TRY_VOID(send_unless_stopped([&]() -> Result<void> {
    // Assigned to a variable outside the lambda, because the lambda's own result carries only
    // success or failure; a failure passes through both macros and becomes the result of this
    // method.
    CORVU_TRY(element, ctx.view->press_element(running->pid, locator));
    return ok();
  }));
  return "Pressed \"" + element.value_or("the element") + "\" in " + running->name + ".";
}

void set_bridge_connected_probe(BridgeConnected probe) {
  // Replaces any earlier probe. An empty one makes connect_app skip its connection checks and rely
  // on the consent card alone.
  std::lock_guard lock(probe_mutex());
  probe_slot() = std::move(probe);
}

// Browsers known to browser_for_key take the pairing route through the extension; other names,
// apart from Safari, go to the ordinary application check with the name as written, only trimmed.
Result<std::string> connect_app(const ActionContext& ctx, const std::string& app, const std::string& action,
                                const std::optional<std::string>& actor) {
  const std::string name(utf8::trim(app));
  if (name.empty()) return Error("No app was named to connect.");
  const std::string key = utf8::unicode_lower(name);
  if (auto browser = browser_for_key(key)) {
    BridgeConnected probe;
    {
      std::lock_guard lock(probe_mutex());
      // Copied out so that the lock is not held while the probe runs; a probe that called
      // set_bridge_connected_probe would otherwise deadlock.
      probe = probe_slot();
    }
    const auto connected_answer = [&](const std::string& connected) -> Result<std::string> {
      // A connection to a different browser is an error, even straight after consent, since the
      // one asked for still can't be reached.
      if (connected == browser->name) return connected + " is connected.";
      return Error(std::string(browser->name) + " is not connected \xE2\x80\x94 the paired extension runs in " +
                   connected + ".");
    };
    // An existing connection answers at once, without a card. A probe that returns nothing means
    // no browser is connected, and the request goes on to ask the user.
    if (probe)
      if (auto connected = probe()) return connected_answer(*connected);
    shell::AppHandle* handle = ctx.app ? ctx.app : shell::stored_app_handle();
    if (!handle) return Error("Consent cards are not available yet \xE2\x80\x94 the app is still starting.");
    CORVU_TRY_VOID(permissions::request_user_consent(*handle, permissions::GrantKind::pairing, std::string(browser->id),
                                                     std::string(browser->name), action,
                                                     permissions::kPairingConsentTimeout, actor));
    // Asked again because the connection may have changed while the card was open. If no browser
    // is reported even now, the consent just given is taken as the answer.
    if (probe)
      if (auto connected = probe()) return connected_answer(*connected);
    return std::string(browser->name) + " is connected.";
  }
  if (key == "safari" || key == "com.apple.safari") return Error("Safari is only available on macOS.");
  shell::AppHandle* handle = ctx.app ? ctx.app : shell::stored_app_handle();
  if (!handle) return Error("Consent cards are not available yet \xE2\x80\x94 the app is still starting.");
  auto view = ctx.view;
  return permissions::connect_app_check(
      *handle, *ctx.screen, name, action,
      [view](std::string_view text) {
        std::optional<permissions::RunningAppRef> ref;
        if (auto found = view->find_running_app(text)) ref = permissions::RunningAppRef{found->name, found->bundle_id};
        return ref;
      },
      permissions::kAppConsentTimeout, actor);
}

OrderedJson app_icon(const std::string& app) {
  static std::mutex mutex;
  static std::map<std::string, OrderedJson> cache;
  // Trimming and lower-casing make " Files" and "files" share one cache entry.
  const std::string key = utf8::unicode_lower(utf8::trim(app));
  if (key.empty()) return nullptr;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  OrderedJson icon = nullptr;
  // Read without the lock, so a slow lookup doesn't hold up other icons. Two threads may look up
  // the same key at once; the later one simply overwrites the entry.
  if (auto address = read_app_icon(key)) icon = *address;
  std::lock_guard lock(mutex);
  // A failed lookup is stored as null too, so it isn't repeated; an icon that appears later is not
  // seen until the program restarts.
  cache[key] = icon;
  return icon;
}

}  // namespace corvu::actions
