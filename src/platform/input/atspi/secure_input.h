#pragma once
// The secure-input test over AT-SPI: whether the focused accessible of a process is a password
// field. None when the accessibility bus cannot answer.

#include <cstdint>
#include <optional>

namespace corvu::input {

std::optional<bool> atspi_focused_is_password(std::uint32_t pid);

}  // namespace corvu::input
