/*
 * Connects the desktop actions to this system's input device, HTTP client and accessibility tree.
 * The hooks are filled first and then moved into the view, which is installed ahead of the action
 * services. A failed locator lookup leaves the press hook early as its error.
 */
#include "actions/backends.h"

#include "actions/services.h"
#include "actions/system_view.h"
#include "perception/ax_tree.h"
#include "platform/http/curl/curl_client.h"
#include "platform/accessibility/atspi/atspi_accessibility.h"
#include "platform/input/input.h"
#include "platform/system_backends.h"

namespace corvu::actions {

void install_system_backends() {
  input::install(platform::system_input());
  http::install_client_factory(&http::make_curl_client);
  SystemViewHooks hooks;
  hooks.focused_is_password = &accessibility::atspi_focused_is_password;
  // The element-press command always asks for a press; the locator's path finds the control.
  hooks.press = [](std::uint32_t pid, const std::string& locator) -> Result<std::optional<std::string>> {
    CORVU_TRY(perception::AxElement pressed, perception::resolve_locator(pid, locator, "AXPress"));
    return pressed.name;
  };
  install_view(make_system_view(std::move(hooks)));
  install_action_services();
}

}  // namespace corvu::actions
