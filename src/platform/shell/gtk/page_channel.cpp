// The page channel: page messages parsed, checked and handed to the shell's own commands or the
// program's command handler, exactly one reply per call, and events to the program's pages.
#include "platform/shell/gtk/page_channel.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "diagnostics/log.h"
#include "platform/shell/gtk/main_loop.h"
#include "platform/shell/gtk/shell_impl.h"
#include "platform/shell/gtk/window.h"
#include "platform/shell/shell_commands.h"

namespace corvu::shell::gtk {
namespace {

std::string json_error(std::string_view sentence) { return OrderedJson(std::string(sentence)).dump(); }

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* win = static_cast<GtkWindowHandle*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;  // not from our bridge: nothing to answer
  // Parsed straight from the engine's buffer, no copy first: page messages may be megabytes.
  char* text = jsc_value_to_string(value);
  try {
    win->shell_.on_page_message(*win, text ? std::string_view(text) : std::string_view());
  } catch (...) {
    // Never through WebKit's C frames; on_page_message answers what it can itself.
    log::error(kShellLogTarget, "[corvu-os] A page message could not be handled");
  }
  g_free(text);
}

// Evaluates a script in a view if that view still exists; main thread.
void evaluate(WebKitWebView* view, const std::string& script) {
  assert_main_thread();
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace

void connect_page_channel(WebKitUserContentManager* ucm, GtkWindowHandle& win) {
  assert_main_thread();
  webkit_user_content_manager_register_script_message_handler(ucm, "corvu");
  g_signal_connect(ucm, "script-message-received::corvu", G_CALLBACK(on_script_message), &win);
}

void GtkShell::Impl::on_page_message(GtkWindowHandle& win, std::string_view text) {
  assert_main_thread();
  auto msg = parse_page_message(text);
  if (!msg) {
    auto id = page_message_id(text);
    log::warn(kShellLogTarget, "[corvu-os] Dropped a page message from {}: {}", win.label_, msg.error().message);
    // Without an id there is nobody to answer; with one, the call settles with the reason.
    if (id && win.view_ && is_asset_origin(win.page_url(), ctx.asset_origin))
      evaluate(win.view_, reply_script(*id, false, json_error(msg.error().message)));
    return;
  }
  // One reply per call, from any thread, always evaluated on the main thread in the view that
  // asked, if it still exists.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<GtkWindowHandle> weak = win.shared_from_this();
  const std::uint64_t id = msg->id;
  ReplyChannel reply = [this, weak, answered, id, cmd = msg->cmd](bool ok_flag, std::string json_value) {
    if (answered->exchange(true)) return;
    // A driven program says which commands answered an error, so a driver can tell the ones it
    // expects from the faults; the page alone knows only what it shows.
    if (!ok_flag && ctx.allow_automation)
      log::info(kShellLogTarget, "[automation] {} answered an error: {}", cmd, json_value);
    auto deliver = [this, weak, id, ok_flag, json_value = std::move(json_value)] {
      auto w = weak.lock();
      if (!w || !w->view_) return;
      if (!is_asset_origin(w->page_url(), ctx.asset_origin)) return;
      evaluate(w->view_, reply_script(id, ok_flag, json_value.empty() ? "null" : json_value));
    };
    if (on_main_thread())
      deliver();
    else
      post_to_main(std::move(deliver));
  };

  const std::string page = win.page_url();
  if (auto refused = refuse_call(ctx, msg->cmd, win.label_, page)) {
    reply(false, json_error(*refused));
    return;
  }

  // A handler that throws answers the call with the reason; nothing is thrown back through
  // WebKit's C frames, which would end the program. A reply already sent stays the only one.
  const std::string command = msg->cmd;
  try {
    if (msg->cmd.rfind("plugin:", 0) == 0) {
      run_shell_command(*this, win.label_, msg->cmd, msg->args, reply);
      return;
    }
    Invocation call;
    call.command = msg->cmd;
    call.body = std::move(msg->args);
    call.window_label = win.label_;
    call.page_url = page;
    call.reply = reply;
    bool known = commands && commands(std::move(call), *this);
    if (!known) reply(false, json_error("Command " + command + " not found"));
  } catch (const std::exception& e) {
    log::error(kShellLogTarget, "[corvu-os] The command {} failed: {}", command, e.what());
    reply(false, json_error(command + " failed unexpectedly: " + e.what()));
  } catch (...) {
    log::error(kShellLogTarget, "[corvu-os] The command {} failed", command);
    reply(false, json_error(command + " failed unexpectedly."));
  }
}

void GtkShell::Impl::emit_to_views(std::string_view only_label, const std::string& script) {
  assert_main_thread();
  for (auto& [label, w] : windows) {
    if (!only_label.empty() && label != only_label) continue;
    if (!w->view_) continue;
    // Pages not served by the program get no events.
    if (!is_asset_origin(w->page_url(), ctx.asset_origin)) continue;
    evaluate(w->view_, script);
  }
}

void GtkShell::Impl::emit(std::string_view event, const OrderedJson& payload) {
  std::string script = event_script(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (on_main_thread()) {
    emit_to_views({}, script);
    return;
  }
  post_to_main([this, script = std::move(script)] { emit_to_views({}, script); });
}

void GtkShell::Impl::emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) {
  std::string script = event_script(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (on_main_thread()) {
    emit_to_views(label, script);
    return;
  }
  post_to_main([this, label = std::string(label), script = std::move(script)] { emit_to_views(label, script); });
}

void GtkShell::Impl::emit_event(std::string_view only_label, std::string_view event, const Json& payload) {
  assert_main_thread();
  emit_to_views(only_label,
                event_script(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

}  // namespace corvu::shell::gtk
