// Screen description, the element budget, the readability gate and the search, over fixtures.
#include <gtest/gtest.h>

#include "perception/commands.h"
#include "perception/describe.h"
#include "platform/accessibility/fixture/fixture_accessibility.h"
#include "platform/windowing/fixture/fixture_screen.h"

namespace corvu::perception {
namespace {

using accessibility::FixtureAccessibility;
using windowing::FixtureScreen;
using windowing::FixtureWindow;

// Runs screen description, element search, the app list and the readability gate against a made-up
// desktop. The Describe fixture holds a FixtureScreen, which supplies monitors, processes and
// windows, and a FixtureAccessibility, which supplies element trees by process id; desktop() hands
// both to the call under test. Tests on that fixture set their windows before calling, and a
// window's pid ties it to a program path and a tree. Refusals and notes are compared as whole
// sentences, so a change of wording has to be made here too. The Budget and Readable tests call
// plain functions and need no desktop.
constexpr std::uint32_t kOwnPid = 1000;

// The title is built from the id, so a process without a program path still has a predictable name
// in the expectations, such as "window 2".
FixtureWindow window(std::uint64_t id, std::uint32_t pid, windowing::PixelRect rect) {
  FixtureWindow w;
  w.facts.id = id;
  w.facts.pid = pid;
  w.facts.title = "window " + std::to_string(id);
  w.facts.frame = rect;
  return w;
}

// A window of `buttons` named buttons under a named panel.
Json buttons_window(int buttons, const std::string& prefix) {
  Json children = Json::array();
  // The index goes into both id and name to keep the buttons distinct: prefix "Alpha" gives id
  // "Alpha0" and name "Alpha 0".
  for (int i = 0; i < buttons; ++i)
    children.push_back({{"id", prefix + std::to_string(i)},
                        {"role", "Button"},
                        {"name", prefix + " " + std::to_string(i)},
                        {"patterns", {"invoke"}}});
  return Json::array({{{"role", "Window"}, {"name", prefix}, {"children", children}}});
}

class Describe : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_ = std::make_shared<FixtureScreen>();
    // The monitors meet at x = 1920 and end at x = 3840, so the x of a window's rectangle decides
    // which one it belongs to, or that it is on neither.
    screen_->set_monitors(
        {windowing::Monitor{{0, 0, 1920, 1080}, true, 1}, windowing::Monitor{{1920, 0, 1920, 1080}, false, 2}});
    screen_->set_process(kOwnPid, "/opt/corvu/corvu-os");
    screen_->set_process(2000, "/usr/bin/gedit");
    screen_->set_process(2100, "/usr/bin/mousepad");
    screen_->set_process(2200, "/usr/bin/ristretto");
    screen_->set_process(3000, "/usr/bin/xterm");
    // A process whose program path cannot be told; the tests use it for the unidentified app.
    screen_->set_process(4000, std::nullopt);
    ax_ = std::make_shared<FixtureAccessibility>();
    // 400 buttons fit the default budget of 500 when one app is read alone, but overflow the share
    // of 166 when three apps are read together.
    ax_->set_trees(2000, buttons_window(400, "Alpha"));
    ax_->set_trees(2100, buttons_window(400, "Beta"));
    ax_->set_trees(2200, buttons_window(400, "Gamma"));
    // The override lives outside the fixture object, so TearDown has to clear it or later tests in
    // the same program would still see pid 1000 as their own.
    set_own_process_id_for_tests(kOwnPid);
  }
  void TearDown() override { set_own_process_id_for_tests(std::nullopt); }
  Desktop desktop() const { return {screen_, ax_}; }
  std::shared_ptr<FixtureScreen> screen_;
  std::shared_ptr<FixtureAccessibility> ax_;
};

TEST(Budget, IsClampedAndSharedWithAFloorOf60) {
  EXPECT_EQ(element_budget(std::nullopt), 500u);
  // A request for zero elements is raised to 1, and one above the ceiling is lowered to 2000.
  EXPECT_EQ(element_budget(0), 1u);
  EXPECT_EQ(element_budget(5000), 2000u);
  // The division rounds down: 500 / 3 gives 166.
  EXPECT_EQ(budget_share(500, 3), 166u);
  // An even split would be 50 each, so the floor lifts it to 60; ten such shares add up to 600,
  // more than the total.
  EXPECT_EQ(budget_share(500, 10), 60u);
  // The floor does not lift a share above the whole budget: 30 stays 30.
  EXPECT_EQ(budget_share(30, 1), 30u);
  // No apps to share between gives 0 instead of a division by zero.
  EXPECT_EQ(budget_share(500, 0), 0u);
}

TEST_F(Describe, ThreeAppsShareTheBudgetAndTheOwnWindowIsNeverListed) {
  // The own window comes first in the list and lies on monitor 1, so if it were not left out, that
  // monitor would show three apps instead of two.
  screen_->set_windows({window(9, kOwnPid, {0, 0, 300, 300}), window(1, 2000, {0, 0, 800, 600}),
                        window(2, 2100, {100, 100, 800, 600}), window(3, 2200, {2000, 100, 800, 600})});
  auto r = describe_screen_blocking(desktop(), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->displays.size(), 2u);
  ASSERT_EQ(r->displays[0].apps.size(), 2u);
  // The share is taken across both monitors, not per monitor: the single app on the second one
  // also stops at 166 nodes.
  for (const auto* a : {&r->displays[0].apps[0], &r->displays[0].apps[1], &r->displays[1].apps[0]}) {
    ASSERT_TRUE(a->snapshot) << a->name;
    EXPECT_EQ(a->snapshot->node_count, 166u) << a->name;
    EXPECT_EQ(a->snapshot->truncation_reason, "max_nodes");
  }
  EXPECT_EQ(r->note, "2 displays read, front-to-back per monitor. Corvu OS's own window is never included.");
  auto j = to_json(*r);
  // The text is compared, not the values, which pins the key order and the decimal form of the
  // numbers.
  EXPECT_EQ(j["displays"][0]["bounds"].dump(), R"({"x":0.0,"y":0.0,"w":1920.0,"h":1080.0})");
  EXPECT_FALSE(j["displays"][0]["apps"][0].contains("note"));
}

TEST_F(Describe, OffLimitsUnknownSpentAndAlreadyReadAppsGetNotes) {
  // Window 3 runs from x = 1800 to 2100, with 120 pixels on monitor 1 and 180 on monitor 2, and is
  // expected under monitor 2 only.
  screen_->set_windows({window(1, 3000, {0, 0, 800, 600}), window(2, 4000, {0, 0, 500, 500}),
                        window(3, 2000, {1800, 0, 300, 600}), window(4, 2000, {2400, 0, 300, 600})});
  // 59 is one below the floor of 60, so the readable app is listed with a note but gets no tree.
  auto r = describe_screen_blocking(desktop(), std::nullopt, 59, std::nullopt);
  ASSERT_TRUE(r.ok());
  const auto& first = r->displays[0].apps;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].note, "Never readable \u2014 Xterm is off limits.");
  EXPECT_EQ(first[1].note, "Never readable \u2014 window 2 is off limits.");
  // Windows 3 and 4 belong to the same process and give one entry, not two.
  ASSERT_EQ(r->displays[1].apps.size(), 1u);
  EXPECT_EQ(r->displays[1].apps[0].note,
            "Visible here but not expanded (element budget spent) \u2014 name this app to read it in full.");
  ASSERT_TRUE(r->note);

  // With budget, the app spanning both monitors is read under the first and noted under the second.
  screen_->set_windows({window(3, 2000, {0, 0, 300, 600}), window(5, 2000, {2400, 0, 300, 600})});
  r = describe_screen_blocking(desktop(), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->displays[0].apps[0].snapshot);
  EXPECT_EQ(r->displays[1].apps[0].note, "Also visible on this monitor \u2014 its tree is shown under monitor 1.");
}

TEST_F(Describe, NamedAppsAreReadAloneWithTheirMonitor) {
  screen_->set_windows({window(1, 2000, {2000, 0, 800, 600}), window(2, 3000, {0, 0, 100, 100})});
  // The spaces around the name and its case do not matter. "nonsense" names no monitor, yet it
  // causes a note and not an error, because a named app makes the monitor argument irrelevant.
  auto r = describe_screen_blocking(desktop(), std::string(" gedit "), std::nullopt, std::string("nonsense"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->displays.size(), 1u);
  EXPECT_EQ(r->displays[0].monitor, 2u);
  // Read alone, the app has the whole default budget of 500, so its tree comes back uncut.
  EXPECT_EQ(r->displays[0].apps[0].snapshot->node_count, 402u);
  EXPECT_EQ(
      r->note,
      "An app was named, so the monitor argument was ignored \u2014 the answer says which monitor the app is on.");
  struct Case {
    std::string app, sentence;
  } cases[] = {
      {"nothing here", "No running app matches \"nothing here\"."},
      {"xterm",
       "Xterm is off limits \u2014 terminals, Windows Settings, the credential prompts and password managers are never "
       "readable, whatever the request."},
      {"corvu-os",
       "Corvu OS's own window is never read, and no other app window is visible on screen right now. Open or name the "
       "app you want me to look at."},
  };
  // The own window joins the list so that "corvu-os" names an app that is on screen and is still
  // refused.
  screen_->set_windows(
      {window(1, 2000, {2000, 0, 800, 600}), window(2, 3000, {0, 0, 100, 100}), window(3, kOwnPid, {0, 0, 100, 100})});
  for (const auto& c : cases) {
    auto e = describe_screen_blocking(desktop(), c.app, std::nullopt, std::nullopt);
    ASSERT_FALSE(e.ok()) << c.app;
    EXPECT_EQ(e.error().message, c.sentence);
  }
  // x = 5000 lies beyond both monitors. The app is still read, under monitor 0 with no bounds.
  screen_->set_windows({window(1, 2000, {5000, 0, 800, 600})});
  r = describe_screen_blocking(desktop(), std::string("gedit"), std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->displays[0].monitor, 0u);
  EXPECT_EQ(r->displays[0].label, "monitor unknown");
  EXPECT_FALSE(to_json(*r)["displays"][0].contains("bounds"));
  EXPECT_TRUE(to_json(*r)["note"].is_null());
}

TEST_F(Describe, MonitorFiltersAndTheEmptyScreen) {
  screen_->set_windows({window(1, 2000, {0, 0, 800, 600})});
  // An existing monitor without windows is a success with an empty list and a note, while an
  // unknown monitor, or a whole screen with nothing but the own window, is an error.
  auto r = describe_screen_blocking(desktop(), std::nullopt, std::nullopt, std::string("right"));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->displays.size(), 1u);
  EXPECT_TRUE(r->displays[0].apps.empty());
  EXPECT_EQ(r->note, "No app windows are visible on that monitor (Corvu OS itself is never included).");
  EXPECT_EQ(describe_screen_blocking(desktop(), std::nullopt, std::nullopt, std::string("9")).error().message,
            "There is no monitor 9 \u2014 2 displays are connected.");
  screen_->set_windows({window(3, kOwnPid, {0, 0, 100, 100})});
  EXPECT_EQ(describe_screen_blocking(desktop(), std::nullopt, std::nullopt, std::nullopt).error().message,
            "Corvu OS's own window is never read, and no other app window is visible on screen right now. Open or name "
            "the app you want me to look at.");
}

TEST_F(Describe, FindListsMatchesDepthFirstWithoutChildren) {
  ax_->set_trees(2000, Json::parse(R"([{"role":"Window","name":"Book shop","children":[
      {"role":"Button","name":"OK","patterns":["invoke"]},
      {"role":"Group","name":"Okay group","children":[{"role":"Text","name":"ok inside"}]},
      {"role":"Edit","value":"the ok value","patterns":["value"]}]}])"));
  screen_->set_windows({window(1, 2000, {0, 0, 800, 600})});
  // The search ignores case and matches inside words, so "Book shop" is found through the "ok" in
  // "Book".
  auto m = find_on_screen_blocking(desktop(), "OK", std::nullopt, std::nullopt);
  ASSERT_TRUE(m.ok()) << m.error().message;
  std::vector<std::string> names;
  // The Edit element has no name and matched by its value, so the value stands in for it here.
  for (const auto& x : *m) names.push_back(x.element.name.value_or(x.element.value.value_or("?")));
  EXPECT_EQ(names, (std::vector<std::string>{"Book shop", "OK", "Okay group", "ok inside", "the ok value"}));
  // "Book shop" and "Okay group" do have children in the tree; a match leaves them out, since
  // matching descendants are listed in their own right.
  for (const auto& x : *m) EXPECT_TRUE(x.element.children.empty());
  // No name contains "ok button", so the role takes part in the match and narrows five results to
  // one.
  auto button = find_on_screen_blocking(desktop(), "ok button", std::nullopt, std::nullopt);
  ASSERT_TRUE(button.ok());
  ASSERT_EQ(button->size(), 1u);
  // Role, name and position, split by tabs; 0.0 is the first child of the first root.
  EXPECT_EQ((*button)[0].element.locator, "Button\tOK\t0.0");
  auto j = to_json(*button);
  EXPECT_EQ(j[0]["monitor"], 1);
  EXPECT_EQ(j[0]["app"], "Gedit");
  EXPECT_EQ(j[0]["children"].dump(), "[]");
  EXPECT_EQ(find_on_screen_blocking(desktop(), "   ", std::nullopt, std::nullopt).error().message,
            "No search text provided.");
  // Text that matches nothing gives an empty list, unlike blank text, which is an error.
  auto none = find_on_screen_blocking(desktop(), "zebra", std::nullopt, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(Describe, AppListMarksTheOwnAndOffLimitsAppsUnreadable) {
  screen_->set_windows({window(1, 2000, {0, 0, 10, 10}), window(2, 3000, {0, 0, 10, 10}),
                        window(3, 4000, {0, 0, 10, 10}), window(4, kOwnPid, {0, 0, 10, 10})});
  screen_->set_process(kOwnPid, "/opt/corvu/corvu-os");
  auto apps = list_running_apps(desktop());
  // The program shows as "Corvu OS" only by name; rename the entry as the shell's title would.
  for (auto& a : apps)
    if (a.pid == kOwnPid) a = RunningApp{"Corvu OS", std::nullopt, kOwnPid};
  auto j = app_list_entries(apps);
  std::map<std::string, bool> readable;
  for (const auto& e : j) readable[e["name"]] = e["readable"];
  EXPECT_TRUE(readable["Gedit"]);
  EXPECT_FALSE(readable["Xterm"]);
  // The process without a path counts as readable in this list, although a screen description
  // gives it an off-limits note.
  EXPECT_TRUE(readable["window 3"]);
  EXPECT_FALSE(readable["Corvu OS"]);
  // The name has to be the first key in the written entry.
  EXPECT_EQ(j[0].dump().find(R"({"name":)"), 0u);
}

TEST(Readable, GateRefusesTheUnidentifiedAndTheOffLimits) {
  EXPECT_EQ(require_app_readable(std::nullopt, std::string("X")),
            "That app could not be identified, so it was not read.");
  // A blank name falls back to "That app" in the sentence.
  EXPECT_EQ(
      require_app_readable(std::string("xterm"), std::string("  ")),
      "That app is off limits \u2014 terminals, Windows Settings, the credential prompts and password managers are "
      "never readable, whatever the request.");
  // The gate returns the refusal sentence, so an empty result means the app may be read.
  EXPECT_FALSE(require_app_readable(std::string("gedit"), std::string("Gedit")));
}

}  // namespace
}  // namespace corvu::perception
