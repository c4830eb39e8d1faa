#pragma once
// Reading a screen description as the tests of several suites do.

#include <functional>
#include <vector>

#include "common/json.h"

namespace corvu::testing {

// Elements of every snapshot in a description, depth first.
inline std::vector<Json> elements_of(const Json& described) {
  std::vector<Json> out;
  std::function<void(const Json&)> walk = [&](const Json& list) {
    if (!list.is_array()) return;
    for (const auto& e : list) {
      out.push_back(e);
      walk(e["children"]);
    }
  };
  if (described.contains("displays"))
    for (const auto& d : described["displays"])
      for (const auto& a : d["apps"])
        if (a.contains("snapshot")) walk(a["snapshot"]["elements"]);
  return out;
}

}  // namespace corvu::testing
