#include <gtest/gtest.h>

#include "common/runtime.h"

namespace {
// The runtime's worker threads must be joined before static destruction.
class RuntimeEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { corvu::runtime::shutdown(); }
};
const auto* const kRuntimeEnvironment = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);
}  // namespace
