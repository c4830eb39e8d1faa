#include "perception/text.h"

#include "permissions/sensitive_paths.h"

namespace corvu::perception {

std::string unicode_lower(std::string_view text) { return permissions::unicode_lower(text); }

}  // namespace corvu::perception
