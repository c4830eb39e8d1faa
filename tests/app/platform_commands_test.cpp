#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/platform_commands.h"
#include "app/test_support.h"
#include "diagnostics/log_file.h"
#include "platform/shell/headless/headless_app.h"

namespace corvu::app {
namespace {

TEST(PlatformCommands, AnswerTheirFixedRepliesInKeyOrder) {
  shell::HeadlessApp app;
  Dispatcher dispatcher;
  bind_platform_commands(dispatcher);
  const std::string arch(host_arch());
  struct Case {
    const char* name;
    bool ok;
    std::string value;  // the reply's JSON text, or the error sentence
  };
  const Case cases[] = {
      {"host_platform", true, R"({"os":"linux","arch":")" + arch + "\"}"},
      {"local_platform_capabilities", true,
       R"({"os":"linux","os_permissions":false,"see":true,"act":true,"vision":true,"watch":true,"browser_safari":false,"browser_chromium":true})"},
      {"local_accessibility_status", true, "true"},
      {"local_accessibility_request", true, "true"},
      {"local_screen_recording_status", true, "true"},
      {"local_screen_recording_request", true, "true"},
      {"local_microphone_status", true, "true"},
      {"local_microphone_request", true, "true"},
      {"local_calendar_status", true, "false"},
      {"local_calendar_request", true, "false"},
      {"local_open_accessibility_settings", false,
       "This OS has no Accessibility permission pane — machine access is controlled in Corvu OS › Settings › "
       "Permissions."},
      {"local_open_screen_recording_settings", false,
       "This OS has no Screen Recording permission pane — machine access is controlled in Corvu OS › Settings › "
       "Permissions."},
      {"local_open_microphone_settings", false,
       "This OS has no Microphone permission pane — the browser prompt is the grant."},
      {"local_open_calendar_settings", false, "This OS has no Calendar permission pane."},
  };
  for (const auto& c : cases) {
    test::PendingCall call(c.name, Json::object());
    ASSERT_TRUE(dispatcher.invoke(std::move(call.invocation), app));
    auto r = call.get();
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(c.ok ? r.value.dump() : r.error(), c.value) << c.name;
  }
}

TEST(PlatformCommands, TheTwoRequestsLogEachCall) {
  std::vector<std::string> records;
  log::set_record_observer([&](log::Level, std::string_view target, std::string_view message) {
    records.push_back(std::string(target) + " " + std::string(message));
  });
  shell::HeadlessApp app;
  Dispatcher dispatcher;
  bind_platform_commands(dispatcher);
  for (const char* name :
       {"local_accessibility_request", "local_accessibility_request", "local_screen_recording_request"}) {
    test::PendingCall call(name, Json::object());
    ASSERT_TRUE(dispatcher.invoke(std::move(call.invocation), app));
    EXPECT_EQ(call.get().value, true);
  }
  log::set_record_observer(nullptr);
  EXPECT_EQ(records, (std::vector<std::string>{
                         "corvu_os::local::screen [machine] Accessibility requested — trusted=true",
                         "corvu_os::local::screen [machine] Accessibility requested — trusted=true",
                         "corvu_os::local::vision [machine] Screen Recording requested — granted=true",
                     }));
}

}  // namespace
}  // namespace corvu::app
