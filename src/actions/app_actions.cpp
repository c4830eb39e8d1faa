#include "actions/app_actions.h"

#include <map>

#include "actions/action_gate.h"
#include "actions/app_icons.h"
#include "actions/installed_apps.h"
#include "actions/keyboard.h"
#include "actions/text_units.h"
#include "common/browsers.h"
#include "permissions/app_grants.h"
#include "permissions/blocklist.h"
#include "permissions/grant_requests.h"
#include "platform/shell/app_handle.h"

namespace corvu::actions {
namespace {

constexpr std::string_view kOffLimits =
    "That app is off-limits \xE2\x80\x94 terminals, Windows Settings, credential prompts and password managers are "
    "never opened or driven by a companion.";

struct Browser {
  std::string_view id;
  std::string_view name;
};

std::optional<Browser> browser_for_key(std::string_view key) {
  auto kind = browsers::chromium_browser_kind(key);
  if (!kind) return std::nullopt;
  return Browser{browsers::application_identifier(*kind), browsers::display_name(*kind)};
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
  CORVU_TRY_VOID(gate_machine_action());
  DrivingScope indicator(ctx.app, "Opening " + app, actor);
  const std::string name = trim_unicode_space(app);
  if (name.empty()) return Error("No app was named.");
  if (auto running = ctx.view->find_running_app(name)) {
    if (!running->bundle_id)
      return Error("\"" + running->name +
                   "\" could not be identified (its executable is not readable), so it was not touched.");
    if (permissions::is_blocklisted_app(*running->bundle_id)) return Error(std::string(kOffLimits));
    CORVU_TRY_VOID(bring_app_to_front(ctx, running->pid));
    return "Brought " + running->name + " to the front.";
  }
  auto installed = discover_installed_app(name);
  if (!installed) return Error("No app matching \"" + name + "\" is running or installed.");
  if (permissions::is_blocklisted_app(installed->bundle_id) ||
      (!installed->desktop_id.empty() && permissions::is_blocklisted_app(installed->desktop_id)))
    return Error(std::string(kOffLimits));
  // An entry that asks for a terminal would open one: a terminal is never opened for a companion.
  if (installed->terminal)
    return Error(installed->name +
                 " runs in a terminal window, and terminals are off-limits \xE2\x80\x94 it was not opened.");
  auto launched = launch_app(installed->path, installed->args);
  if (!launched) return Error("Could not launch " + installed->name + ": " + launched.error().message);
  return "Launched " + installed->name + ".";
}

Result<OrderedJson> grant_running_app(const ActionContext& ctx, const std::string& app) {
  const std::string name = trim_unicode_space(app);
  auto running = name.empty() ? std::nullopt : ctx.view->find_running_app(name);
  if (!running) return Error("No running app matches \"" + name + "\".");
  if (!running->bundle_id)
    return Error("That app could not be identified (its executable is not readable), so it can't be allowed.");
  auto granted = permissions::grant_app(*running->bundle_id, running->name);
  if (!granted) return Error(granted.error().message);
  auto stored = permissions::check_app_allowed(*running->bundle_id);
  if (!stored) return Error(stored.error().message);
  OrderedJson j;
  permissions::to_json(j, stored.value());
  return j;
}

Result<std::string> press_element_blocking(const ActionContext& ctx, const std::string& app, const std::string& locator,
                                           const std::optional<std::string>& actor) {
  const std::string name = trim_unicode_space(app);
  auto running = name.empty() ? std::nullopt : ctx.view->find_running_app(name);
  if (!running) return Error("No running app matches \"" + name + "\".");
  if (running->pid == ctx.own_pid) return Error("Corvu OS never drives its own window.");
  CORVU_TRY_VOID(ctx.view->require_app_readable(running->bundle_id, running->name));
  CORVU_TRY_VOID(require_grant(ctx, *running, "click a control in " + running->name, actor));
  if (ctx.view->focused_field_is_password())
    return Error("A password field has focus right now \xE2\x80\x94 refusing to press anything.");
  DrivingScope indicator(ctx.app, "Clicking in " + running->name, actor);
  // A press is input like any other: it goes out under the send guard, after the stop check.
  std::optional<std::string> element;
  CORVU_TRY_VOID(send_unless_stopped([&]() -> Result<void> {
    CORVU_TRY(element, ctx.view->press_element(running->pid, locator));
    return ok();
  }));
  return "Pressed \"" + element.value_or("the element") + "\" in " + running->name + ".";
}

void set_bridge_connected_probe(BridgeConnected probe) {
  std::lock_guard lock(probe_mutex());
  probe_slot() = std::move(probe);
}

Result<std::string> connect_app(const ActionContext& ctx, const std::string& app, const std::string& action) {
  const std::string name = trim_unicode_space(app);
  if (name.empty()) return Error("No app was named to connect.");
  const std::string key = unicode_lower(name);
  if (auto browser = browser_for_key(key)) {
    BridgeConnected probe;
    {
      std::lock_guard lock(probe_mutex());
      probe = probe_slot();
    }
    const auto connected_answer = [&](const std::string& connected) -> Result<std::string> {
      if (connected == browser->name) return connected + " is connected.";
      return Error(std::string(browser->name) + " is not connected \xE2\x80\x94 the paired extension runs in " +
                   connected + ".");
    };
    if (probe)
      if (auto connected = probe()) return connected_answer(*connected);
    shell::AppHandle* handle = ctx.app ? ctx.app : shell::stored_app_handle();
    if (!handle) return Error("Consent cards are not available yet \xE2\x80\x94 the app is still starting.");
    CORVU_TRY_VOID(permissions::request_user_consent(*handle, permissions::GrantKind::pairing, std::string(browser->id),
                                                     std::string(browser->name), action,
                                                     permissions::kPairingConsentTimeout, std::nullopt));
    if (probe)
      if (auto connected = probe()) return connected_answer(*connected);
    return std::string(browser->name) + " is connected.";
  }
  if (key == "safari" || key == "com.apple.safari") return Error("Safari is only available on macOS.");
  shell::AppHandle* handle = ctx.app ? ctx.app : shell::stored_app_handle();
  if (!handle) return Error("Consent cards are not available yet \xE2\x80\x94 the app is still starting.");
  auto view = ctx.view;
  return permissions::connect_app_check(*handle, name, action, [view](std::string_view text) {
    std::optional<permissions::RunningAppRef> ref;
    if (auto found = view->find_running_app(text)) ref = permissions::RunningAppRef{found->name, found->bundle_id};
    return ref;
  });
}

OrderedJson app_icon(const std::string& app) {
  static std::mutex mutex;
  static std::map<std::string, OrderedJson> cache;
  const std::string key = unicode_lower(trim_unicode_space(app));
  if (key.empty()) return nullptr;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  OrderedJson icon = nullptr;
  if (auto address = read_app_icon(key)) icon = *address;
  std::lock_guard lock(mutex);
  cache[key] = icon;
  return icon;
}

}  // namespace corvu::actions
