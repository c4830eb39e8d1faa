/*
 * Lets a platform through only when it was built and lacks no facility, installing the action
 * services last, so a refusal leaves them uninstalled.
 */
#include "app/platform_record.h"

#include "actions/services.h"

namespace corvu::app {

Result<platform::Platform> use_platform(Result<platform::Platform> built) {
  if (!built) return Error("The platform could not be set up: " + built.error().message);
  platform::Platform p = std::move(built).value();
  if (auto missing = platform::missing_facility(p)) return Error("The platform has no " + *missing + " backend.");
  actions::install_action_services();
  return p;
}

}  // namespace corvu::app
