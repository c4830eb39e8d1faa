// A Wayland session the program has no road into, met as a user meets it: the command host runs
// in a headless Weston session that also has an X server on DISPLAY (as XWayland would be), and
// every screen and driving command answers the one sentence naming the desktop; no capture, no
// password prompt that is not there, and nothing read through the X server.

#include <gtest/gtest.h>

#include <string>

#include "host/host_client.h"
#include "perception/desktop_session.h"
#include "platform/wayland_compositor.h"

namespace corvu::testing {
namespace {

struct Command {
  const char* name;
  Json args;
};

const Command kScreenAndDriving[] = {
    {"local_capture_screen", Json::object()},
    {"local_capture_screen", {{"monitor", "main"}}},
    {"local_describe_screen", Json::object()},
    {"local_describe_screen", {{"app", "xterm"}}},
    {"local_find_on_screen", {{"query", "OK"}}},
    {"local_list_apps", Json::object()},
    {"local_watch_start", {{"intervalMs", 1000}}},
    {"local_click_at", {{"nx", 0.5}, {"ny", 0.5}}},
    {"local_scroll_at", {{"dy", -3}}},
    {"local_type_text", {{"app", "xterm"}, {"text", "hello"}}},
    {"local_press_keys", {{"app", "xterm"}, {"chord", "ctrl+a"}}},
    {"local_click_element", {{"app", "xterm"}, {"locator", "push button\tOK\t0.1"}}},
};

// Every screen and driving command answers `sentence`, and one that drives nothing (opening an
// app that does not exist) passes the action gate: no password prompt is made up.
void expect_honest(HostClient& host, const std::string& sentence) {
  for (const auto& c : kScreenAndDriving) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    auto r = host.call(c.name, c.args);
    ASSERT_FALSE(r.timed_out);
    EXPECT_FALSE(r.ok) << r.value.dump().substr(0, 200);
    EXPECT_EQ(r.error(), sentence);
  }
  auto open = host.call("local_open_app", {{"app", "no-such-application-xyz"}});
  EXPECT_EQ(open.error(), "No app matching \"no-such-application-xyz\" is running or installed.");
  auto watch = host.call("local_watch_status");
  ASSERT_TRUE(watch.ok);
  EXPECT_EQ(watch.value.value("active", true), false);
}

TEST(WaylandUnreachable, WestonWithAnXServerBesideItAnswersOneSentence) {
  WaylandCompositor weston(WaylandCompositor::Kind::weston);
  if (!weston.ready() && weston.missing_tool()) GTEST_SKIP() << weston.error();
  ASSERT_TRUE(weston.ready()) << weston.error();
  // The X server beside it shows an xterm that the X11 backends would capture and drive.
  DesktopSession x11("1280x720x24", true);
  if (!x11.ready() && x11.missing_tool()) GTEST_SKIP() << x11.error();
  ASSERT_TRUE(x11.ready()) << x11.error();
  ASSERT_NE(x11.launch({"/usr/bin/xterm", "-geometry", "80x24+10+10"}, false), nullptr);

  HostOptions options;
  options.env = {{"WAYLAND_DISPLAY", weston.socket()},
                 {"XDG_SESSION_TYPE", "wayland"},
                 {"XDG_CURRENT_DESKTOP", "weston"},
                 {"DISPLAY", x11.display()}};
  std::string why;
  auto host = HostClient::start(options, &why);
  ASSERT_TRUE(host) << why;
  expect_honest(*host,
                "Corvu OS cannot see or drive a Weston desktop \u2014 Weston lets no program capture the screen or "
                "send input; to let companions see and use the screen, sign in to a sway or an X11 session.");
}

TEST(WaylandUnreachable, ASessionWhoseCompositorIsGoneSaysSo) {
  HostOptions options;
  options.env = {{"WAYLAND_DISPLAY", "/nonexistent/wayland-cv79"}, {"DISPLAY", ""}};
  std::string why;
  auto host = HostClient::start(options, &why);
  ASSERT_TRUE(host) << why;
  expect_honest(*host,
                "Corvu OS could not reach this session's Wayland desktop (/nonexistent/wayland-cv79), so it can "
                "neither see nor drive the screen \u2014 start Corvu OS from inside the desktop session.");
}

}  // namespace
}  // namespace corvu::testing
