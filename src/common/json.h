#pragma once
// `Json` (keys sorted) for documents read from outside; `OrderedJson` for records we write whose
// key order is part of their contract (command replies, event payloads, fixed files).

#include <nlohmann/json.hpp>

namespace corvu {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
}  // namespace corvu
