#pragma once
// Reading a screen description as the tests of several suites do.

#include <functional>
#include <optional>
#include <string>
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

// The first element of a description, depth first, for which `pred` holds.
inline std::optional<Json> element(const Json& described, const std::function<bool(const Json&)>& pred) {
  for (const auto& e : elements_of(described))
    if (pred(e)) return e;
  return std::nullopt;
}

// The button named by `label`, or by the label and a description after it: GTK 4 names a key by
// both ("7 7").
inline std::optional<Json> labelled_key(const Json& described, const std::string& label) {
  return element(described, [&](const Json& e) {
    if (e["role"] != "Button" || !e["name"].is_string()) return false;
    const auto n = e["name"].get<std::string>();
    return n == label || n.rfind(label + " ", 0) == 0;
  });
}

}  // namespace corvu::testing
