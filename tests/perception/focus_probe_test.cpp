// The secure-input test against an application on a private accessibility bus laid out as a
// browser's page is (tests/fixtures/focus-bus-app.py): documents marked focused above the field
// that has the keys, one of them left behind with nothing inside. The focus is moved between
// calls; every call must see where it is now.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "perception/desktop_session.h"
#include "platform/accessibility/atspi/atspi_accessibility.h"
#include "platform/process/process.h"

namespace corvu::testing {
namespace {

class FocusProbe : public ::testing::Test {
 protected:
  void SetUp() override { start(0); }
  void start(int fillers) {
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/python3"})
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    bus_ = spawn_piped({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, false);
    auto address = read_line(bus_.out(), 10s);
    ASSERT_TRUE(address && !address->empty()) << "dbus-daemon did not start";
    ::setenv("AT_SPI_BUS_ADDRESS", address->c_str(), 1);
    app_ = spawn_piped(
        {"/usr/bin/python3", std::string(CORVU_FIXTURE_DIR) + "/focus-bus-app.py", *address, std::to_string(fillers)},
        true);
    auto ready = read_line(app_.out(), 20s);
    if (!ready) GTEST_SKIP() << "the fixture application did not start (python3-gi missing?)";
    ASSERT_EQ(*ready, "ready");
  }
  void TearDown() override { stop(); }
  void stop() {
    app_.stop();
    bus_.stop();
    ::unsetenv("AT_SPI_BUS_ADDRESS");
  }
  void move_focus(const std::string& where) {
    app_.send(where);
    ASSERT_EQ(read_line(app_.out(), 10s), std::optional<std::string>("moved"));
  }
  std::optional<bool> probe() {
    return accessibility::atspi_focused_is_password(static_cast<std::uint32_t>(app_.pid()));
  }

  Spawned bus_, app_;
};

TEST_F(FocusProbe, FocusMovedBetweenCallsIsSeenOnTheNextCallWhereverTheDocumentsAreMarkedFocused) {
  struct Step {
    const char* focus;
    bool password;
  };
  // Each call follows a move; the same field twice in a row shows no answer is kept from before.
  for (const Step& s : {Step{"user", false}, Step{"password", true}, Step{"password", true}, Step{"user", false},
                        Step{"none", false}, Step{"password", true}, Step{"none", false}}) {
    move_focus(s.focus);
    EXPECT_EQ(probe(), std::optional<bool>(s.password)) << "focus on " << s.focus;
  }
}

TEST_F(FocusProbe, AProcessWithNothingOnTheBusCannotBeJudged) {
  // This test's own process has no application on the bus: nothing to judge by.
  EXPECT_EQ(accessibility::atspi_focused_is_password(static_cast<std::uint32_t>(::getpid())), std::nullopt);
  // The fixture is still judged after the question about another process.
  move_focus("password");
  EXPECT_EQ(probe(), std::optional<bool>(true));
}

// A walk that stops at its bounds before the page's form has seen only focused documents: the keys
// may be in a password field inside them, so it must not answer that no field has them.
TEST_F(FocusProbe, AWalkCutShortInsideAFocusedDocumentDoesNotAnswerNo) {
  stop();
  start(3200);
  for (const char* where : {"password", "user"}) {
    move_focus(where);
    EXPECT_NE(probe(), std::optional<bool>(false)) << "focus on " << where;
  }
}

// A program that asked before the session's accessibility bus answered finds it once it does,
// instead of answering that the bus cannot be reached for the rest of its life.
TEST(AccessibilityBus, ABusThatAnswersLaterIsFoundOnALaterCall) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
  ::setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/corvu-no-bus", 1);
  auto ax = accessibility::make_atspi_accessibility();
  auto none = ax->open_session();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message,
            "UI Automation is not available: the accessibility bus could not be reached (0x00000002)");
  Spawned bus = spawn_piped({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, false);
  auto address = read_line(bus.out(), 10s);
  ASSERT_TRUE(address && !address->empty()) << "dbus-daemon did not start";
  ::setenv("AT_SPI_BUS_ADDRESS", address->c_str(), 1);
  std::this_thread::sleep_for(1100ms);
  auto found = ax->open_session();
  EXPECT_TRUE(found) << found.error().message;
  found = Result<std::unique_ptr<accessibility::Session>>(Error("released"));
  bus.stop();
  ::unsetenv("AT_SPI_BUS_ADDRESS");
}

}  // namespace
}  // namespace corvu::testing
