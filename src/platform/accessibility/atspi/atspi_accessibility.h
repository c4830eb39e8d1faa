#pragma once
// The AT-SPI 2 backend of the accessibility facility (see atspi_accessibility.cpp).

#include "platform/accessibility/accessibility.h"

namespace corvu::accessibility {

// Talks to the accessibility bus of $DBUS_SESSION_BUS_ADDRESS, initialised on first use.
std::shared_ptr<Accessibility> make_atspi_accessibility();

}  // namespace corvu::accessibility
