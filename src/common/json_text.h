#pragma once
// Compact JSON text of a value, the same bytes as dump(-1, ' ', false, replace): keys and texts
// that need no escape (printable ASCII without quote or backslash, as Base64 and most keys are)
// are copied whole after a 16-bytes-a-step check; any other text goes through the library's own
// escaping. Large replies (a screenshot's Base64) then cost a copy rather than a byte-by-byte walk.

#include <string>

#include "common/json.h"

namespace corvu {

void append_json_text(std::string& out, const OrderedJson& value);
std::string json_text(const OrderedJson& value);

}  // namespace corvu
