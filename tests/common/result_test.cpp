/*
 * Checks that CORVU_TRY hands on the value of a good result and otherwise returns early with the
 * error, its message and kind unchanged.
 */
#include <gtest/gtest.h>

#include "common/result.h"

namespace corvu {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return Error("Not positive.", 7);
  return v;
}

Result<int> doubled(int v) {
  CORVU_TRY(int x, parse_positive(v));
  return x * 2;
}

TEST(ResultTest, TryPassesValuesAndErrorsThrough) {
  EXPECT_EQ(*doubled(4), 8);
  auto bad = doubled(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "Not positive.");
  EXPECT_EQ(bad.error().kind, 7);
}

}  // namespace
}  // namespace corvu
