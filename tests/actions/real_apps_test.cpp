// The perception and desktop-action commands through the command host against the applications
// users run, each in a desktop of its own (Xvfb, openbox, D-Bus session, accessibility bus),
// started once for its group of cases. What arrives is read back from the application itself.
// Browsers run in a network namespace of their own (as root), so nothing leaves the machine.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/host_client.h"
#include "perception/desktop_session.h"

namespace corvu::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kGateLocked =
    "A password prompt has secure keyboard input right now \xE2\x80\x94 nothing is driven until it closes.";

std::string output_of(const std::string& line) {
  std::string out;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class RealApps : public ::testing::Test {
 protected:
  // `isolated`: the application reaches no network (a namespace of this process's own).
  void open_desktop(bool isolated) {
    if (isolated) {
      if (::geteuid() != 0) GTEST_SKIP() << "a browser runs here only in a network namespace of its own (needs root)";
      ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET) failed";
      (void)std::system("/usr/sbin/ip link set lo up 2>/dev/null");
    }
    ::unsetenv("CORVU_TEST_XVFB_DISPLAY");
    session_ = std::make_unique<DesktopSession>("1280x800x24");
    if (!session_->ready()) GTEST_SKIP() << session_->error();
    HostOptions o;
    o.default_timeout = std::chrono::milliseconds(30000);
    std::string why;
    host_ = HostClient::start(o, &why);
    ASSERT_TRUE(host_) << why;
  }

  HostReply call(std::string_view cmd, const Json& args = Json::object()) {
    for (;;) {
      auto r = host_->call(cmd, args);
      if (r.ok || r.error().rfind("Slow down", 0) != 0) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  }

  std::string active_title() {
    return output_of("DISPLAY=" + session_->display() + " /usr/bin/xdotool getactivewindow getwindowname 2>/dev/null");
  }

  // Waits until the active window's title starts with `prefix`; the last title seen.
  std::string await_title(std::string_view prefix, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::string title;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      title = active_title();
      if (title.rfind(prefix, 0) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return title;
  }

  std::unique_ptr<DesktopSession> session_;
  std::unique_ptr<HostClient> host_;
};

// Firefox ESR on a local sign-in page. Once the program has read Firefox's tree, the focus that a
// Tab moves into the page's password field is seen: typing, chords and clicks are refused and
// the field stays empty.
TEST_F(RealApps, FirefoxEsr) {
  if (::access("/usr/bin/firefox-esr", X_OK) != 0) GTEST_SKIP() << "firefox-esr is not installed";
  open_desktop(true);
  if (IsSkipped() || HasFatalFailure()) return;
  const fs::path profile = host_->home() / "firefox-profile";
  fs::create_directories(profile);
  std::ofstream(profile / "user.js") << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                                        "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
                                        "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                                        "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                                        "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
                                        "user_pref(\"app.update.auto\", false);\n"
                                        "user_pref(\"browser.sessionstore.resume_from_crash\", false);\n"
                                        "user_pref(\"signon.rememberSignons\", false);\n";
  // Gecko builds its accessibility tree for the bus only when asked to.
  ::setenv("GNOME_ACCESSIBILITY", "1", 1);
  const std::string page = std::string("file://") + CORVU_FIXTURE_DIR + "/real-apps/sign-in.html";
  ASSERT_TRUE(session_->launch(
      {"/usr/bin/firefox-esr", "--no-remote", "--new-instance", "--profile", profile.string(), page}, false));
  ASSERT_EQ(await_title("u= p=0", std::chrono::seconds(60)).rfind("u= p=0", 0), 0u) << active_title();

  ASSERT_TRUE(call("local_grant_app", {{"app", "Firefox ESR"}}).ok);
  auto described = call("local_describe_screen", {{"app", "Firefox ESR"}});
  ASSERT_TRUE(described.ok) << described.error();
  EXPECT_NE(described.value.dump().find("\"subrole\":\"Password\""), std::string::npos) << described.value.dump();

  auto typed = call("local_type_text", {{"app", "Firefox ESR"}, {"text", "ab"}});
  ASSERT_TRUE(typed.ok) << typed.error();
  EXPECT_EQ(await_title("u=ab p=0").rfind("u=ab p=0 ", 0), 0u) << active_title();
  ASSERT_TRUE(call("local_press_keys", {{"app", "Firefox ESR"}, {"chord", "tab"}}).ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  EXPECT_EQ(call("local_type_text", {{"app", "Firefox ESR"}, {"text", "LEAK"}}).error(), kGateLocked);
  EXPECT_EQ(call("local_press_keys", {{"app", "Firefox ESR"}, {"chord", "a"}}).error(), kGateLocked);
  EXPECT_EQ(call("local_click_at", {{"nx", 0.5}, {"ny", 0.5}}).error(), kGateLocked);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(active_title().rfind("u=ab p=0", 0), 0u) << active_title();
}

}  // namespace
}  // namespace corvu::testing
