#pragma once
// A platform record of test doubles and "unimplemented" backends, for tests and fuzzers that bind
// the program's commands without a desktop: an empty fixture desktop and fixture trees, a device
// that delivers nothing, no credential store and no HTTP client.

#include <memory>

#include "platform/accessibility/fixture/fixture_accessibility.h"
#include "platform/input/input.h"
#include "platform/platform.h"
#include "platform/windowing/fixture/fixture_screen.h"

namespace corvu::platform {

inline Platform fixture_platform() {
  Platform p;
  p.screen = std::make_shared<windowing::FixtureScreen>();
  p.input = input::make_absent_input();
  p.accessibility = std::make_shared<accessibility::FixtureAccessibility>();
  p.secret_store = &secrets::make_absent_store;
  p.http_client = http::absent_client_factory();
  return p;
}

}  // namespace corvu::platform
