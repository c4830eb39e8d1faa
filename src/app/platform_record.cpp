#include "app/platform_record.h"

#include "actions/desktop_view.h"
#include "actions/services.h"
#include "actions/system_view.h"
#include "platform/accessibility/accessibility.h"
#include "platform/input/input.h"
#include "platform/screen/screen.h"

namespace corvu::app {

Result<void> use_platform(Result<platform::Platform> built) {
  if (!built) return Error("The platform could not be set up: " + built.error().message);
  platform::Platform p = std::move(built).value();
  if (auto missing = platform::missing_facility(p)) return Error("The platform has no " + *missing + " backend.");
  screen::set_system_screen(p.screen);
  input::install(p.input);
  accessibility::set_system_accessibility(p.accessibility);
  secrets::set_system_store_factory(p.secret_store);
  http::install_client_factory(p.http_client);
  actions::install_view(actions::make_system_view());
  actions::install_action_services();
  return ok();
}

}  // namespace corvu::app
