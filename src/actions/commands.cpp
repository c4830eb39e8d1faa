/*
 * Binds the local_ command names to the functions that carry them out and turns their results into
 * command replies. Rows that drive the screen pass a reachability test, the action gate and an
 * exception guard, in that order; opening and writing pass the gate alone; reads, grant, icon and
 * connect run without it. Captions are the one asynchronous row. Handlers capture the desktop
 * context and the client factory by value, so they stay usable after bind_action_commands returns.
 */
#include "actions/commands.h"

#include <exception>

#include <boost/asio/post.hpp>

#include "actions/action_gate.h"
#include "actions/app_actions.h"
#include "actions/captions.h"
#include "actions/companion_files.h"
#include "actions/keyboard.h"
#include "actions/pointer.h"
#include "common/runtime.h"
#include "platform/windowing/windowing.h"

namespace corvu::actions {
namespace {

// A body that threw is answered with the command's lead-in and what went wrong; its sentences
// otherwise pass unchanged.
template <class F>
cmd::CommandResult guarded(std::string_view lead, F&& body) {
  // The second handler takes thrown values that are not std::exception, so nothing the body throws
  // gets past this function.
  try {
    return body();
  } catch (const std::exception& e) {
    return Error(std::string(lead) + e.what());
  } catch (...) {
    return Error(std::string(lead) + "the task ended without an answer.");
  }
}

// A desktop that can be neither seen nor driven answers its one sentence for every command that
// drives the screen, before the gate: nothing could run there, so nothing is counted against the
// throttle.
Result<void> desktop_reachable(const ActionContext& desktop) {
  if (auto why = desktop.screen->unavailable()) return Error(*why);
  return ok();
}

// The one place the action gate runs for the desktop's driving rows: the stop switch, the
// throttle and the secure-input test, before anything of the command itself.
template <class F>
cmd::CommandResult gated(DesktopView& view, F&& body) {
  // A refusal returns from here at once with the gate's own error, and the body never starts.
  CORVU_TRY_VOID(gate_machine_action(view));
  return body();
}

// The rows that drive the screen: reachable first, then the gate.
template <class F>
cmd::CommandResult screen_driving(const ActionContext& desktop, std::string_view lead, F&& body) {
  // The guard sits inside the gate, so a refusal reaches the user as its own sentence, without a
  // lead such as "Click failed: ".
  CORVU_TRY_VOID(desktop_reachable(desktop));
  return gated(*desktop.view, [&] { return guarded(lead, body); });
}

// An error passes on unchanged; a sentence becomes a JSON string.
cmd::CommandResult text_reply(Result<std::string> r) {
  if (!r) return std::move(r).error();
  return OrderedJson(std::move(r).value());
}

}  // namespace

void bind_action_commands(cmd::CommandBinder& binder, ActionContext desktop, http::ClientFactory http_client) {
  // Stop and resume skip the gate on purpose: the gate tests the stop switch, so a gated resume
  // would be refused by the very stop it has to lift. Both answer JSON null.
  binder.bind("local_panic_stop", [](const cmd::Call& call) -> cmd::CommandResult {
    panic_stop(call.app);
    return OrderedJson(nullptr);
  });
  binder.bind("local_driving_resume", [](const cmd::Call& call) -> cmd::CommandResult {
    driving_resume(call.app);
    return OrderedJson(nullptr);
  });

  // The captured context is shared by all calls of this row; for_app derives the one for the
  // calling app each time. Arguments are read inside the guarded body, after the gate.
  binder.bind("local_click_at", [desktop](const cmd::Call& call) -> cmd::CommandResult {
    return screen_driving(desktop, "Click failed: ", [&] {
      const auto& a = call.args;
      return text_reply(click_at_blocking(desktop.for_app(call.app), a.opt_text("monitor"), a.number("nx"),
                                          a.number("ny"), a.opt_bool("double").value_or(false), a.opt_text("actor")));
    });
  });
  // A scroll may leave out its point, with nx and ny then at 0.5 each, and its dx, then 0. dy has
  // no such default here.
  binder.bind("local_scroll_at", [desktop](const cmd::Call& call) -> cmd::CommandResult {
    return screen_driving(desktop, "Scroll failed: ", [&] {
      const auto& a = call.args;
      return text_reply(scroll_at_blocking(desktop.for_app(call.app), a.opt_text("monitor"),
                                           a.opt_number("nx").value_or(0.5), a.opt_number("ny").value_or(0.5),
                                           a.integer("dy"), a.opt_integer("dx").value_or(0), a.opt_text("actor")));
    });
  });
  binder.bind("local_type_text", [desktop](const cmd::Call& call) -> cmd::CommandResult {
    return screen_driving(desktop, "Type failed: ", [&] {
      const auto& a = call.args;
      return text_reply(
          type_text_blocking(desktop.for_app(call.app), a.text("app"), a.text("text"), a.opt_text("actor")));
    });
  });
  binder.bind("local_press_keys", [desktop](const cmd::Call& call) -> cmd::CommandResult {
    return screen_driving(desktop, "Key press failed: ", [&] {
      const auto& a = call.args;
      return text_reply(
          press_keys_blocking(desktop.for_app(call.app), a.text("app"), a.text("chord"), a.opt_text("actor")));
    });
  });
  // A press through the accessibility tree moves no pointer here but still counts as driving the
  // screen, so it takes the same path as a click.
  binder.bind("local_click_element", [desktop](const cmd::Call& call) -> cmd::CommandResult {
    return screen_driving(desktop, "Accessibility action failed: ", [&] {
      const auto& a = call.args;
      return text_reply(
          press_element_blocking(desktop.for_app(call.app), a.text("app"), a.text("locator"), a.opt_text("actor")));
    });
  });

  // This row and the next two take the gate without the reachability test, so a desktop whose
  // screen cannot be driven does not by itself rule them out.
  binder.bind("local_open_app", [desktop](const cmd::Call& call) -> cmd::CommandResult {
    return gated(*desktop.view, [&] {
      return text_reply(open_app(desktop.for_app(call.app), call.args.text("app"), call.args.opt_text("actor")));
    });
  });
  binder.bind("local_open_path", [desktop](const cmd::Call& call) -> cmd::CommandResult {
    return gated(*desktop.view,
                 [&] { return text_reply(open_path(call.app, call.args.text("path"), call.args.opt_text("actor"))); });
  });
  binder.bind("local_write_file", [desktop](const cmd::Call& call) -> cmd::CommandResult {
    return gated(*desktop.view, [&] {
      return text_reply(
          write_file(call.app, call.args.text("path"), call.args.text("content"), call.args.opt_text("actor")));
    });
  });
  // The three read rows use neither gate nor desktop context, so their handlers capture nothing.
  // read_dir's result is returned directly, while the two file reads go through text_reply.
  binder.bind("local_read_dir",
              [](const cmd::Call& call) -> cmd::CommandResult { return read_dir(call.args.text("path")); });
  binder.bind("local_read_text_file", [](const cmd::Call& call) -> cmd::CommandResult {
    return text_reply(read_text_file(call.args.text("path")));
  });
  binder.bind("local_read_file_base64", [](const cmd::Call& call) -> cmd::CommandResult {
    return text_reply(read_file_base64(call.args.text("path")));
  });
  // The grant already answers with JSON, so it is returned without text_reply.
  binder.bind("local_grant_app", [desktop](const cmd::Call& call) -> cmd::CommandResult {
    return grant_running_app(desktop.for_app(call.app), call.args.text("app"));
  });
  binder.bind("local_app_icon", [](const cmd::Call& call) -> cmd::CommandResult {
    return guarded(
        "The icon read did not finish: ", [&]() -> cmd::CommandResult { return app_icon(call.args.text("app")); });
  });
  binder.bind("local_connect_app", [desktop](const cmd::Call& call) -> cmd::CommandResult {
    return guarded("The connect check did not finish: ", [&] {
      return text_reply(connect_app(desktop.for_app(call.app), call.args.text("app"), call.args.text("action"),
                                    call.args.opt_text("actor")));
    });
  });
  // The requests block on the network, so they run on the blocking pool, never on the runtime.
  binder.bind_async("local_youtube_captions", [http_client](cmd::Call call, cmd::Reply reply) {
    // The call and the reply move into the job, because this handler returns before the job is
    // done.
    boost::asio::post(runtime::blocking_pool(),
                      [http_client, call = std::move(call), reply = std::move(reply)]() mutable {
                        // guarded runs first and its result is the argument of the one reply, so a
                        // body that throws is still answered, and answered once.
                        reply(guarded("Could not fetch the captions: ", [&]() -> cmd::CommandResult {
                          // The settings are copied when the job runs, not when the command
                          // arrives, so a change made while it waits in the pool still applies.
                          auto transcript = fetch_captions(call.args.text("videoId"), http_client, caption_settings());
                          if (!transcript) return std::move(transcript).error();
                          OrderedJson j;
                          to_json(j, transcript.value());
                          return j;
                        }));
                      });
  });
}

}  // namespace corvu::actions
