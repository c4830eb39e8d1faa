#include "perception/commands.h"

#include <exception>

#include "diagnostics/log.h"
#include "perception/capture.h"
#include "perception/describe.h"
#include "perception/running_apps.h"
#include "perception/watch_state.h"
#include "perception/windows.h"
#include "permissions/blocklist.h"

namespace corvu::perception {
namespace {

// A failure of the command's own blocking step (an exception out of it) with its lead-in.
template <class F>
cmd::CommandResult guarded(std::string_view lead_in, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return Error(std::string(lead_in) + e.what());
  } catch (...) {
    return Error(std::string(lead_in) + "the task ended abnormally");
  }
}

cmd::CommandResult capture_screen(const Desktop& desktop, const cmd::Call& call) {
  if (auto why = unreachable_desktop(desktop)) return Error(*why);
  auto monitor = call.args.opt_text("monitor");
  if (auto frames = watch_cached_frames(kFrameReuseMs))
    if (auto cached = cached_capture_for_monitor(desktop, std::move(*frames), monitor))
      return to_json(std::move(*cached));
  return guarded("Screen capture failed: ", [&]() -> cmd::CommandResult {
    auto result = capture_screen_blocking(desktop, monitor);
    if (!result) {
      log::warn("corvu_os::local::vision", "[machine] screen capture failed: {}", result.error().message);
      return std::move(result).error();
    }
    return to_json(std::move(*result));
  });
}

cmd::CommandResult describe_screen(const Desktop& desktop, const cmd::Call& call) {
  if (auto why = unreachable_desktop(desktop)) return Error(*why);
  return guarded("Accessibility read failed: ", [&]() -> cmd::CommandResult {
    auto result = describe_screen_blocking(desktop, call.args.opt_text("app"), call.args.opt_uint("maxElements"),
                                           call.args.opt_text("monitor"));
    if (!result) {
      log::warn("corvu_os::local::screen", "[machine] screen describe failed: {}", result.error().message);
      return std::move(result).error();
    }
    return to_json(*result);
  });
}

cmd::CommandResult find_on_screen(const Desktop& desktop, const cmd::Call& call) {
  if (auto why = unreachable_desktop(desktop)) return Error(*why);
  return guarded("Accessibility read failed: ", [&]() -> cmd::CommandResult {
    auto result = find_on_screen_blocking(desktop, call.args.text("query"), call.args.opt_text("app"),
                                          call.args.opt_text("monitor"));
    if (!result) return std::move(result).error();
    return to_json(*result);
  });
}

}  // namespace

OrderedJson app_list_entries(const std::vector<RunningApp>& apps) {
  OrderedJson out = OrderedJson::array();
  for (const auto& a : apps) {
    bool own = is_own(a);
    bool readable = (!a.bundle_id || own) ? !own : !permissions::is_blocklisted_app(*a.bundle_id);
    OrderedJson j = to_json(a);
    j["readable"] = readable;
    out.push_back(std::move(j));
  }
  return out;
}

void bind_commands(cmd::CommandBinder& binder, const Desktop& desktop) {
  // Each row keeps its own copy of the handles for the calls in flight.
  binder.bind("local_capture_screen", [desktop](const cmd::Call& call) { return capture_screen(desktop, call); });
  binder.bind("local_describe_screen", [desktop](const cmd::Call& call) { return describe_screen(desktop, call); });
  binder.bind("local_find_on_screen", [desktop](const cmd::Call& call) { return find_on_screen(desktop, call); });
  binder.bind("local_list_apps", [desktop](const cmd::Call&) -> cmd::CommandResult {
    if (auto why = unreachable_desktop(desktop)) return Error(*why);
    return guarded("Accessibility read failed: ",
                   [&] { return cmd::CommandResult(app_list_entries(list_running_apps(desktop))); });
  });
  binder.bind("local_watch_start", [desktop](const cmd::Call& call) -> cmd::CommandResult {
    if (auto why = unreachable_desktop(desktop)) return Error(*why);
    return guarded("Permission check failed: ", [&]() -> cmd::CommandResult {
      auto status = watch_start(desktop, call.args.opt_uint("intervalMs"), call.args.opt_text("monitor"),
                                call.args.opt_text("actor"), call.app);
      if (!status) return std::move(status).error();
      return to_json(*status);
    });
  });
  binder.bind("local_watch_status", [](const cmd::Call&) -> cmd::CommandResult { return to_json(watch_status()); });
  binder.bind("local_watch_stop",
              [](const cmd::Call& call) -> cmd::CommandResult { return to_json(stop_watch(call.app)); });
  binder.bind("local_watch_notes", [](const cmd::Call&) -> cmd::CommandResult {
    OrderedJson notes = OrderedJson::array();
    for (const auto& n : watch_notes()) notes.push_back(to_json(n));
    return notes;
  });
  binder.bind("local_watch_latest", [](const cmd::Call&) -> cmd::CommandResult {
    auto frames = watch_latest_frames();
    if (!frames) return OrderedJson(nullptr);
    OrderedJson out = OrderedJson::array();
    for (const auto& f : *frames) out.push_back(to_json(f));
    return out;
  });
}

}  // namespace corvu::perception
