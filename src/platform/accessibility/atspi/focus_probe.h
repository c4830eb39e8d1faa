#pragma once
// The secure-input test's own reading of the accessibility bus (see focus_probe.cpp).

#include <cstdint>

namespace corvu::accessibility {

// A read of a process's tree found a password field in it; remembered as a hint that only ever
// makes the secure-input test refuse more.
void note_password_field(std::uint32_t pid);

}  // namespace corvu::accessibility
