// The platform record: a whole one reaches every facility; one that lacks a facility, or could
// not be built, fails the start before anything is handed down, so no command later answers
// with a backend that does nothing.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/platform_record.h"
#include "platform/accessibility/fixture/fixture_accessibility.h"
#include "platform/input/input.h"
#include "platform/screen/fixture/fixture_screen.h"
#include "platform/screen/screen.h"

namespace corvu::app {
namespace {

std::unique_ptr<secrets::SecretStore> no_store() { return nullptr; }

platform::Platform whole_record() {
  platform::Platform p;
  p.screen = std::make_shared<screen::FixtureScreen>();
  p.input = input::current();
  p.accessibility = std::make_shared<accessibility::FixtureAccessibility>();
  p.secret_store = &no_store;
  p.http_client = [](const http::ClientOptions&) -> Result<std::unique_ptr<http::Client>> { return Error("none"); };
  return p;
}

class UsePlatform : public ::testing::Test {
 protected:
  void TearDown() override {
    screen::set_system_screen(nullptr);
    accessibility::set_system_accessibility(nullptr);
    input::install(nullptr);
    secrets::set_system_store_factory(nullptr);
    http::install_client_factory(nullptr);
  }
};

TEST_F(UsePlatform, AWholeRecordReachesEveryFacility) {
  const platform::Platform p = whole_record();
  ASSERT_TRUE(use_platform(p).ok());
  EXPECT_EQ(screen::current(), p.screen);
  EXPECT_EQ(accessibility::current(), p.accessibility);
  EXPECT_EQ(input::current(), p.input);
}

TEST_F(UsePlatform, AMissingFacilityFailsTheStartAndHandsNothingDown) {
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
    EXPECT_NE(screen::current(), p.screen) << c.sentence;
    EXPECT_NE(accessibility::current(), p.accessibility) << c.sentence;
  }
  auto unbuilt = use_platform(Error("no display"));
  ASSERT_FALSE(unbuilt.ok());
  EXPECT_EQ(unbuilt.error().message, "The platform could not be set up: no display");
}

}  // namespace
}  // namespace corvu::app
