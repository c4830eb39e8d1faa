// The platform record: a whole one is handed down as it was built; one that lacks a facility, or
// could not be built, fails the start, so no command later answers with a backend that does
// nothing.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/platform_record.h"
#include "platform/fixture_platform.h"

namespace corvu::app {
namespace {

platform::Platform whole_record() { return platform::fixture_platform(); }

TEST(UsePlatform, AWholeRecordIsHandedDownAsItWasBuilt) {
  const platform::Platform p = whole_record();
  auto used = use_platform(p);
  ASSERT_TRUE(used.ok());
  // Every facility reaches the commands through the record they are bound with.
  EXPECT_EQ(used->screen, p.screen);
  EXPECT_EQ(used->accessibility, p.accessibility);
  EXPECT_EQ(used->input, p.input);
  EXPECT_EQ(used->secret_store, p.secret_store);
}

TEST(UsePlatform, AMissingFacilityFailsTheStart) {
  struct Case {
    std::function<void(platform::Platform&)> drop;
    std::string sentence;
  };
  const Case cases[] = {
      {[](platform::Platform& p) { p.screen = nullptr; }, "The platform has no screen backend."},
      {[](platform::Platform& p) { p.input = nullptr; }, "The platform has no input backend."},
      {[](platform::Platform& p) { p.accessibility = nullptr; }, "The platform has no accessibility backend."},
      {[](platform::Platform& p) { p.secret_store = nullptr; }, "The platform has no credential store backend."},
      {[](platform::Platform& p) { p.http_client = nullptr; }, "The platform has no HTTP client backend."},
  };
  for (const auto& c : cases) {
    platform::Platform p = whole_record();
    c.drop(p);
    auto used = use_platform(p);
    ASSERT_FALSE(used.ok()) << c.sentence;
    EXPECT_EQ(used.error().message, c.sentence);
  }
  auto unbuilt = use_platform(Error("no display"));
  ASSERT_FALSE(unbuilt.ok());
  EXPECT_EQ(unbuilt.error().message, "The platform could not be set up: no display");
}

}  // namespace
}  // namespace corvu::app
