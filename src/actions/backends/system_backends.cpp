#include "actions/backends.h"

#include "actions/services.h"
#include "actions/system_view.h"
#include "platform/http/curl/curl_client.h"
#include "platform/input/atspi/secure_input.h"
#include "platform/input/x11/x11_input.h"

namespace corvu::actions {

void install_system_backends() {
  input::install(input::make_x11_input());
  http::install_client_factory(&http::make_curl_client);
  SystemViewHooks hooks;
  hooks.focused_is_password = &input::atspi_focused_is_password;
  install_view(make_system_view(std::move(hooks)));
  install_action_services();
}

}  // namespace corvu::actions
