#pragma once
// The platform record: the backend of every facility the program drives, chosen once at start-up
// (platform::make_system_platform for the program and the command host), checked by
// app::use_platform and handed to the subsystems by app::bind_all_commands. A member left empty
// fails the start rather than a command.

#include <memory>
#include <optional>
#include <string>

#include "platform/http/http.h"
#include "platform/secrets/secrets.h"

namespace corvu::windowing {
class Screen;
}
namespace corvu::input {
class InputDevice;
}
namespace corvu::accessibility {
class Accessibility;
}

namespace corvu::platform {

struct Platform {
  std::shared_ptr<windowing::Screen> screen;  // displays, windows, the foreground, capture, process identity
  std::shared_ptr<input::InputDevice> input;                    // pointer and keyboard
  std::shared_ptr<accessibility::Accessibility> accessibility;  // element trees, presses, the password flag
  secrets::StoreFactory secret_store = nullptr;                 // the credential store, opened per use
  http::ClientFactory http_client;                              // outbound HTTPS (captions, updates)
};

// The name of the first facility the record lacks, or none when it is whole.
inline std::optional<std::string> missing_facility(const Platform& p) {
  if (!p.screen) return "screen";
  if (!p.input) return "input";
  if (!p.accessibility) return "accessibility";
  if (!p.secret_store) return "credential store";
  if (!p.http_client) return "HTTP client";
  return std::nullopt;
}

}  // namespace corvu::platform
