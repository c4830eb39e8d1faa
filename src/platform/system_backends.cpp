#include "platform/system_backends.h"

#include "platform/desktop/desktop.h"
#include "platform/secrets/secrets.h"

namespace corvu::platform {

void install_system_backends() {
  desktop::set_system_desktop_factory(&desktop::make_system_desktop);
  secrets::set_system_store_factory(&secrets::make_system_store);
}

}  // namespace corvu::platform
