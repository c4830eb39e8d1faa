#pragma once
// Identifiers the program hands out (export tokens, consent nonces, session folders).

#include <string>

namespace corvu {

// A random (version 4) UUID in its 36-character lower-case text form, from the kernel's source.
std::string new_uuid_v4();

}  // namespace corvu
