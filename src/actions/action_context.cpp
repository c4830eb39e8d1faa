/*
 * Passes input batches through the stop guard and grant checks on to the permission code, turning
 * a short delivery or a missing application handle into an error sentence.
 */
#include "actions/action_context.h"

#include "actions/action_gate.h"
#include "permissions/grant_requests.h"
#include "platform/shell/app_handle.h"

namespace corvu::actions {

Result<void> send_inputs(input::InputDevice& device, std::span<const input::InputEvent> events) {
  if (events.empty()) return ok();
  return send_unless_stopped([&]() -> Result<void> {
    // A shortfall may come after some events were already delivered; nothing here takes those
    // back.
    if (device.send(events) != events.size()) return Error(std::string(kBlockedInput));
    return ok();
  });
}

Result<void> require_grant(const ActionContext& ctx, const RunningApp& app, const std::string& action,
                           const std::optional<std::string>& actor) {
  shell::AppHandle* handle = ctx.app ? ctx.app : shell::stored_app_handle();
  if (!handle) return Error("Consent cards are not available yet \xE2\x80\x94 the app is still starting.");
  return permissions::require_app_grant(*handle, *ctx.screen, app.bundle_id, app.name, action, actor);
}

}  // namespace corvu::actions
