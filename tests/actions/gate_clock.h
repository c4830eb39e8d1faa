#pragma once
// For tests of commands that pass the process-wide gate: a clock that moves two seconds on every
// reading, so the throttle never refuses them.

#include <atomic>
#include <chrono>

#include "actions/action_gate.h"

namespace corvu::test {

inline void relax_action_throttle() {
  static std::atomic<long long> ticks{0};
  actions::action_throttle().reset_for_testing(
      [] { return std::chrono::steady_clock::time_point(std::chrono::seconds(2 * ++ticks)); });
}

}  // namespace corvu::test
