// The web view of one window: what it injects, what it may open and which permissions it grants.
#include "platform/shell/gtk/web_view.h"

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include "diagnostics/log.h"
#include "platform/shell/gtk/main_loop.h"
#include "platform/shell/gtk/page_channel.h"
#include "platform/shell/gtk/window.h"

namespace corvu::shell::gtk {
namespace {

// The microphone and camera (and the names of the devices) go only to the program's own pages; every other permission,
// and any request from a page of another origin, is refused.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  const bool media =
      WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
  if (media && is_asset_origin(win->page_url(), win->shell_.ctx.asset_origin))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

// Delivers a close held while the page was loading; the page's bridge keeps it for the code
// that docks.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  if (event == WEBKIT_LOAD_FINISHED && win->close_held_)
    win->shell_.emit_to_views(win->label_, event_script(kCloseRequestedEvent, "null"));
}

// A web process that ended on its own (a crash, the system's memory limit) leaves its view blank
// for good: the page is loaded again. A page that ends its process each time it loads is given up
// on after a few tries a minute, so it does not spin.
constexpr std::size_t kReloadsPerMinute = 3;

struct WebProcessEnds {
  std::deque<std::chrono::steady_clock::time_point> reloads;
};

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed";
  auto* ends = static_cast<WebProcessEnds*>(g_object_get_data(G_OBJECT(view), "corvu-web-process-ends"));
  if (!ends) {
    ends = new WebProcessEnds;
    g_object_set_data_full(G_OBJECT(view), "corvu-web-process-ends", ends,
                           [](gpointer p) { delete static_cast<WebProcessEnds*>(p); });
  }
  const auto now = std::chrono::steady_clock::now();
  while (!ends->reloads.empty() && now - ends->reloads.front() > std::chrono::minutes(1)) ends->reloads.pop_front();
  if (ends->reloads.size() >= kReloadsPerMinute) {
    log::error(kShellLogTarget, "[corvu-os] The web process of the window {} {} again; the page is not loaded again",
               win->label_, why);
    return;
  }
  ends->reloads.push_back(now);
  log::warn(kShellLogTarget, "[corvu-os] The web process of the window {} {}; its page is loaded again", win->label_,
            why);
  webkit_web_view_reload(view);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* win = static_cast<GtkWindowHandle*>(data);
  GtkShell::Impl& shell = win->shell_;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // window.open and target=_blank navigations never open a web view of their own.
    if (uri && shell.ctx.shell_open_allowed && shell.ctx.shell_open_allowed(uri)) (void)shell.open_with_default(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A file or an address dropped onto the window, a link without a target, a script's
  // location change: none replaces the program's page. Drops the page handles never get here.
  if (uri && window_may_load(win->label_, uri, shell.ctx.asset_origin)) return FALSE;
  std::string_view shown = uri ? uri : "";
  log::info(kShellLogTarget, "[corvu-os] The window {} stays on its page; a load of a {} address was refused",
            win->label_, shown.substr(0, shown.find(':')));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A frame composites only what changed in it. With the compositor on the processor (no GPU) a
// status dot's pulse composited the whole window on every step: 0.93 cores for the dashboard at
// rest, 0.17 with this.
void composite_only_damage(WebKitSettings* settings) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "UseDamagingInformationForCompositing")
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(all);
}

}  // namespace

WebKitWebView* create_web_view(GtkShell::Impl& shell, GtkWindowHandle& win, const WindowSpec& spec) {
  assert_main_thread();
  const ShellContext& ctx = shell.ctx;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string host = ctx.asset_origin.substr(ctx.asset_origin.find("://") + 3);
  std::string script = bridge_script(spec.label, ctx.asset_scheme, host);
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  connect_page_channel(ucm, win);

  // A driven program's views must say so at creation: the automation session takes no other.
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, "is-controlled-by-automation",
                                   ctx.allow_automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  composite_only_damage(settings);
  GdkRGBA bg{((spec.background_rgba >> 24) & 0xff) / 255.0, ((spec.background_rgba >> 16) & 0xff) / 255.0,
             ((spec.background_rgba >> 8) & 0xff) / 255.0, (spec.background_rgba & 0xff) / 255.0};
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &win);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &win);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &win);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &win);
  return view;
}

}  // namespace corvu::shell::gtk
