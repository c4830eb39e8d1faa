#pragma once
// The cases every Wayland road runs against the form fixture app ("ledger-pad" on a 1280x720
// screen): the same checks on every road, each given its road's command call and its wait
// for the form's report.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.h"
#include "host/host_client.h"
#include "perception/desktop_session.h"

namespace corvu::testing {

inline constexpr const char* kSecureInput =
    "A password prompt has secure input right now \xE2\x80\x94 refusing to send any keystroke.";

using RoadCall = std::function<HostReply(std::string_view, const Json&)>;
using ReportWhen = std::function<Json(const std::function<bool(const Json&)>&)>;

// The form's OK button, found by the bounds its snapshot gives and clicked at their centre, is
// pressed.
inline void click_found_by_snapshot_bounds_presses_the_button(const RoadCall& call, const ReportWhen& report_when) {
  auto described = call("local_describe_screen", {{"app", "ledger-pad"}});
  ASSERT_TRUE(described.ok) << described.error();
  const Json& snapshot = described.value["displays"][0]["apps"][0]["snapshot"];
  std::function<std::optional<Json>(const Json&)> find_ok = [&](const Json& elements) -> std::optional<Json> {
    for (const auto& e : elements) {
      if (e["name"] == "OK" && e["position"].is_array() && e["size"].is_array()) return e;
      if (e.contains("children"))
        if (auto f = find_ok(e["children"])) return f;
    }
    return std::nullopt;
  };
  auto ok = find_ok(snapshot["elements"]);
  ASSERT_TRUE(ok) << snapshot.dump().substr(0, 2000);
  const Json& at = (*ok)["position"];
  const Json& size = (*ok)["size"];
  const double cx = at[0].get<double>() + size[0].get<double>() / 2;
  const double cy = at[1].get<double>() + size[1].get<double>() / 2;
  auto clicked = call("local_click_at", {{"nx", cx / 1280}, {"ny", cy / 720}});
  ASSERT_TRUE(clicked.ok) << clicked.error();
  auto r = report_when([](const Json& j) { return j.value("ok", 0) >= 1; });
  EXPECT_EQ(r["ok"], 1) << "at " << at.dump() << " size " << size.dump();
}

// Unicode text and a chord reach the form's user field; a Tab into its password field stops the
// typing, and nothing after it arrives. The user field has the focus.
inline void unicode_and_a_chord_reach_the_form_and_the_password_is_refused(const RoadCall& call,
                                                                           const ReportWhen& report_when) {
  // Latin, Greek, a check mark and a character outside the Basic Multilingual Plane: no layout
  // has them all.
  const std::string text = "h\xC3\xA9llo \xCE\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80";
  auto typed = call("local_type_text", {{"app", "ledger-pad"}, {"text", text}});
  ASSERT_TRUE(typed.ok) << typed.error();
  auto r = report_when([&](const Json& j) { return j.value("user", "") == text; });
  EXPECT_EQ(r["user"], text);

  // Ctrl+A selects it all, so the next letter replaces it.
  auto chord = call("local_press_keys", {{"app", "ledger-pad"}, {"chord", "ctrl+a"}});
  ASSERT_TRUE(chord.ok) << chord.error();
  ASSERT_TRUE(call("local_type_text", {{"app", "ledger-pad"}, {"text", "z"}}).ok);
  r = report_when([](const Json& j) { return j.value("user", "") == "z"; });
  EXPECT_EQ(r["user"], "z");

  // A Tab moves the focus into the password field: nothing after it is typed.
  auto tabbed = call("local_type_text", {{"app", "ledger-pad"}, {"text", "\tpw"}});
  EXPECT_EQ(tabbed.error(), kSecureInput);
  r = report_when([](const Json& j) { return j.contains("password"); });
  EXPECT_EQ(r["user"], "z") << r.dump();
  EXPECT_EQ(r["password"], "");
  EXPECT_EQ(r["password_keys"], 0);
}

// The user's clipboard survives a paste of text the layout has no keys for: what the form had
// copied is pasted back after the typing, and the typing is what was asked, however late the
// form reads each paste. The user field has the focus; `stall_ctrl(s)` makes the form stall s
// seconds on each Ctrl press (none: it is not asked to).
inline void the_users_clipboard_is_given_back_after_a_paste(const RoadCall& call, const ReportWhen& report_when,
                                                            const std::function<void(double)>& stall_ctrl = {}) {
  const auto press = [&](const char* chord) {
    auto r = call("local_press_keys", {{"app", "ledger-pad"}, {"chord", chord}});
    ASSERT_TRUE(r.ok) << chord << ": " << r.error();
  };
  press("ctrl+a");
  ASSERT_TRUE(call("local_type_text", {{"app", "ledger-pad"}, {"text", "kept"}}).ok);
  auto r = report_when([](const Json& j) { return j.value("user", "") == "kept"; });
  ASSERT_EQ(r["user"], "kept");
  press("ctrl+a");
  press("ctrl+c");
  std::this_thread::sleep_for(300ms);  // the form owns the clipboard
  press("ctrl+a");
  // Busy as the paste's keys come, the form reads the clipboard well after Mutter's keeper did.
  if (stall_ctrl) stall_ctrl(0.8);
  const std::string accented = "\xC3\xA9t\xC3\xA9";
  ASSERT_TRUE(call("local_type_text", {{"app", "ledger-pad"}, {"text", accented}}).ok);
  r = report_when([&](const Json& j) { return j.value("user", "") == accented; });
  ASSERT_EQ(r["user"], accented);
  if (stall_ctrl) stall_ctrl(0);
  press("ctrl+a");
  press("ctrl+v");
  r = report_when([](const Json& j) { return j.value("user", "") == "kept"; });
  EXPECT_EQ(r["user"], "kept");
}

// On a desktop the program may not read or drive, every screen and driving command answers the
// sentence that holds each of `said`; nothing reaches the form and no password prompt is reported.
inline void every_command_answers_the_sentence(HostClient& host, Spawned& form, const std::vector<std::string>& said) {
  const Json asks[][2] = {
      {"local_capture_screen", Json::object()},
      {"local_describe_screen", Json::object()},
      {"local_list_apps", Json::object()},
      {"local_click_at", {{"nx", 0.5}, {"ny", 0.5}}},
      {"local_type_text", {{"app", "ledger-pad"}, {"text", "hello"}}},
      {"local_press_keys", {{"app", "ledger-pad"}, {"chord", "ctrl+a"}}},
  };
  for (const auto& [cmd, args] : asks) {
    auto r = host.call(cmd.get<std::string>(), args);
    SCOPED_TRACE(cmd.get<std::string>());
    EXPECT_FALSE(r.ok) << r.value.dump().substr(0, 300);
    for (const auto& part : said) EXPECT_NE(r.error().find(part), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("password"), std::string::npos) << r.error();
  }
  form.send("report");
  auto line = read_line(form.out(), std::chrono::seconds(10));
  ASSERT_TRUE(line);
  const Json r = Json::parse(*line);
  EXPECT_EQ(r["user"], "");
  EXPECT_EQ(r["keys"], 0);
}

}  // namespace corvu::testing

// The form's cases as each road's suite `Suite` (a GroupTest over the road's group) runs them: a
// click at the bounds the snapshot gives, then text and a chord into the user field.
#define CORVU_FORM_CASES(Suite)                                                        \
  TEST_F(Suite, AClickFoundBySnapshotBoundsPressesTheButton) {                         \
    granted();                                                                         \
    click_found_by_snapshot_bounds_presses_the_button(call, report_when);              \
  }                                                                                    \
  TEST_F(Suite, UnicodeTextAndAChordReachTheFormAndThePasswordFieldIsRefused) {        \
    granted();                                                                         \
    focus_user();                                                                      \
    unicode_and_a_chord_reach_the_form_and_the_password_is_refused(call, report_when); \
  }
