// Stops the shared runtime once all tests of the binary have run, so its worker threads are
// joined before static destruction.
#include <gtest/gtest.h>

#include "common/runtime.h"

namespace {
class RuntimeEnvironment final : public ::testing::Environment {
 public:
  void TearDown() override { corvu::runtime::shutdown(); }
};
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);
}  // namespace
