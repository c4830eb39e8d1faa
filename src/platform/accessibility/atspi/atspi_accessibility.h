#pragma once
// The AT-SPI 2 backend of the accessibility facility (see atspi_accessibility.cpp).

#include <cstdint>
#include <optional>

#include "platform/accessibility/accessibility.h"

namespace corvu::accessibility {

// Talks to the accessibility bus of $DBUS_SESSION_BUS_ADDRESS, initialised on first use.
std::shared_ptr<Accessibility> make_atspi_accessibility();

// The secure-input test: whether the focused accessible of a process is a password field, asked
// of the application on every call (its own search of its tree where it offers one, else a
// bounded walk of what shows). True also when the focus cannot be found but the process shows a
// password field (or a read saw one). None when it cannot tell (no bus, no such application, it
// does not answer, no focused element and no password field).
std::optional<bool> atspi_focused_is_password(std::uint32_t pid);

}  // namespace corvu::accessibility
