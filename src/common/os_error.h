#pragma once
// The operating system's description of an error, with its number: "No such file or directory
// (os error 2)". The form the program's sentences quote for failed file and process steps.

#include <string>
#include <system_error>

namespace corvu {

std::string os_error_text(int err);
// The description alone ("No such file or directory"), for sentences that quote no number.
// Thread-safe, unlike strerror.
std::string os_error_message(int err);
std::string os_error_text(const std::error_code& ec);

}  // namespace corvu
