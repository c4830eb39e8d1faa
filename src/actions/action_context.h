#pragma once
// What one driving command works with: the desktop view, the input device, the application
// handle (indicator events and consent cards), the program's own process id and the windowing
// facility (whether the desktop can be driven at all, the code identity the grant check pins).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "actions/desktop_view.h"
#include "common/result.h"
#include "platform/input/input.h"

namespace corvu::shell {
class AppHandle;
}
namespace corvu::windowing {
class Screen;
}

namespace corvu::actions {

inline constexpr std::string_view kBlockedInput = "Windows blocked the input (another app may hold the input queue).";

struct ActionContext {
  std::shared_ptr<DesktopView> view;
  std::shared_ptr<input::InputDevice> input;
  shell::AppHandle* app = nullptr;  // null: the stored handle
  std::uint32_t own_pid = 0;
  std::shared_ptr<windowing::Screen> screen;

  // The same desktop, driven for the call of this application handle.
  ActionContext for_app(shell::AppHandle* handle) const {
    ActionContext ctx = *this;
    ctx.app = handle;
    return ctx;
  }
};

// Sends the whole list as one batch (nothing for an empty list); the blocked-input sentence when
// fewer were delivered, the stop sentence when the stop switch was thrown before sending.
Result<void> send_inputs(input::InputDevice& device, std::span<const input::InputEvent> events);

// The driving grant of the application, with a consent card when it is not granted yet.
Result<void> require_grant(const ActionContext& ctx, const RunningApp& app, const std::string& action,
                           const std::optional<std::string>& actor);

}  // namespace corvu::actions
