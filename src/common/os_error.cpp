#include "common/os_error.h"

namespace corvu {

std::string os_error_text(int err) { return os_error_text(std::error_code(err, std::system_category())); }

std::string os_error_message(int err) { return std::error_code(err, std::system_category()).message(); }

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace corvu
