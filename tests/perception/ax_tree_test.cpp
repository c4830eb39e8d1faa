// Element walks, snapshots, locators and presses over fixture trees.
#include <gtest/gtest.h>

#include "perception/ax_tree.h"
#include "perception/describe.h"
#include "platform/accessibility/fixture/fixture_accessibility.h"
#include "platform/windowing/fixture/fixture_screen.h"

namespace corvu::perception {
namespace {

using accessibility::FixtureAccessibility;
using windowing::FixtureScreen;
using windowing::FixtureWindow;

// Stands in for this program's own process id while a test runs; SetUp installs it.
constexpr std::uint32_t kOwnPid = 1000;

// An empty title becomes "window <id>", so a window made here has a title either way.
FixtureWindow window(std::uint64_t id, std::uint32_t pid, windowing::PixelRect rect, std::string title = "") {
  FixtureWindow w;
  w.facts.id = id;
  w.facts.pid = pid;
  w.facts.title = title.empty() ? "window " + std::to_string(id) : title;
  w.facts.frame = rect;
  return w;
}

// A window: a nameless pane holding OK, a check box, a password field with a child, an expander,
// and a nested nameless group with Cancel.
Json form_window() {
  return Json::parse(R"({"id":"win","role":"Window","name":"Form","bounds":[0,0,400,300],"children":[
    {"id":"pane","role":"Pane","children":[
      {"id":"ok","role":"Button","name":" OK ","patterns":["invoke"],"bounds":[10,10,60,30]},
      {"id":"remember","role":"CheckBox","name":"Remember me","patterns":["toggle"]},
      {"id":"secret","role":"Edit","name":"Password","password":true,"value":"hunter2","patterns":["value"],
       "children":[{"id":"inner","role":"Text","name":"dots","value":"x","patterns":["value"]}]},
      {"id":"more","role":"Button","name":"More options","patterns":["expand"]},
      {"id":"group","role":"Group","children":[{"id":"cancel","role":"Button","name":"Cancel","patterns":["invoke"]}]},
      {"id":"edit","role":"Edit","name":"Note","value":"  hi  ","patterns":["value"]},
      {"id":"blank","role":"Text","name":"   "},
      {"id":"odd","role":"ControlType50041"},
      {"id":"flat","bounds":[5,5,5,20]}
    ]}
  ]})");
}

// Holds one fake screen and one fake accessibility source. Tests replace windows or trees through
// screen_ and ax_, and the next walk sees the change because desktop() shares the same objects.
class AxTree : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_ = std::make_shared<FixtureScreen>();
    screen_->set_monitors(
        {windowing::Monitor{{0, 0, 1920, 1080}, true, 1}, windowing::Monitor{{1920, 0, 1920, 1080}, false, 2}});
    screen_->set_process(kOwnPid, "/opt/corvu/corvu-os");
    screen_->set_process(2000, "/usr/bin/gedit");
    screen_->set_process(2100, "/usr/bin/mousepad");
    screen_->set_process(2200, "/usr/bin/ristretto");
    screen_->set_process(3000, "/usr/bin/xterm");
    // A process whose program path cannot be read.
    screen_->set_process(4000, std::nullopt);
    screen_->set_windows({window(1, 2000, {0, 0, 400, 300}, "Form")});
    ax_ = std::make_shared<FixtureAccessibility>();
    ax_->set_trees(2000, Json::array({form_window()}));
    set_own_process_id_for_tests(kOwnPid);
  }
  // The override is global to the process, so it must be undone or it would carry over into later
  // tests.
  void TearDown() override { set_own_process_id_for_tests(std::nullopt); }
  Desktop desktop() const { return {screen_, ax_}; }
  // Depth first, parent before children, and the first match wins. The pointer leads into the
  // given vector, so the snapshot must stay alive while it is used.
  static const AxElement* find(const std::vector<AxElement>& els, const std::string& name) {
    for (const auto& e : els) {
      if (e.name == name) return &e;
      if (auto* f = find(e.children, name)) return f;
    }
    return nullptr;
  }
  std::shared_ptr<FixtureScreen> screen_;
  std::shared_ptr<FixtureAccessibility> ax_;
};

TEST_F(AxTree, SnapshotFlattensEmptyContainersKeepsPathsAndHidesSecrets) {
  // The last two arguments are the depth limit and the node limit. Zero picks the default, which
  // for nodes is 500, as the huge-list test shows.
  auto snap = uia_snapshot(desktop(), 2000, 0, 0);
  ASSERT_TRUE(snap.ok()) << snap.error().message;
  ASSERT_EQ(snap->elements.size(), 1u);
  const auto& root = snap->elements[0];
  EXPECT_EQ(root.role, "Application");
  EXPECT_EQ(root.name, "Gedit");
  // A locator is role, name and index path, separated by tabs. The application root has an empty
  // path.
  EXPECT_EQ(root.locator, "Application\tGedit\t");
  ASSERT_EQ(root.children.size(), 1u);
  const auto& win = root.children[0];
  EXPECT_EQ(win.locator, "Window\tForm\t0");
  // The pane (index 0 under the window) is flattened; its children sit under the window.
  ASSERT_GE(win.children.size(), 6u);
  const auto* ok = find(snap->elements, "OK");
  ASSERT_TRUE(ok);
  // Window 0, pane 0, child 0: the flattened pane still takes its place in the path. The blanks
  // around " OK " are trimmed from the name.
  EXPECT_EQ(ok->locator, "Button\tOK\t0.0.0");
  EXPECT_EQ(ok->actions, (std::vector<ElementAction>{ElementAction::invoke}));
  EXPECT_EQ(ok->position, std::make_pair(10.0, 10.0));
  // The size is the difference of the corners: 60 - 10 = 50 and 30 - 10 = 20.
  EXPECT_EQ(ok->size, std::make_pair(50.0, 20.0));
  const auto* cancel = find(snap->elements, "Cancel");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->locator, "Button\tCancel\t0.0.4.0");  // the flattened group's index stays in the path
  const auto* secret = find(snap->elements, "Password");
  ASSERT_TRUE(secret);
  EXPECT_TRUE(secret->secure);
  EXPECT_EQ(secret->subrole, "Password");
  EXPECT_FALSE(secret->value);
  EXPECT_TRUE(secret->actions.empty());  // no SetValue on a password field
  ASSERT_EQ(secret->children.size(), 1u);
  // The inner text is not marked as a password itself. It takes the mark from its parent, and its
  // value "x" is withheld too.
  EXPECT_TRUE(secret->children[0].secure);
  EXPECT_FALSE(secret->children[0].value);
  const auto* more = find(snap->elements, "More options");
  // The single "expand" pattern yields two actions, in this order.
  EXPECT_EQ(more->actions, (std::vector<ElementAction>{ElementAction::expand, ElementAction::collapse}));
  const auto* note = find(snap->elements, "Note");
  // Unlike names, values keep their blanks.
  EXPECT_EQ(note->value, "  hi  ");
  EXPECT_EQ(note->actions, (std::vector<ElementAction>{ElementAction::set_value}));
  auto j = to_json(*snap);
  EXPECT_EQ(j["windows"][0].dump(),
            R"({"title":"Form","role":"Window","focused":false,"position":[0.0,0.0],"size":[400.0,300.0]})");
  auto el = to_json(*ok);
  std::vector<std::string> keys;
  // Collected in output order, so the comparison fails on a reordered key as well as on a missing
  // one.
  for (auto it = el.begin(); it != el.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"role", "subrole", "name", "value", "position", "size", "actions",
                                            "children", "locator", "secure"}));
  // The wire names the actions as before.
  EXPECT_EQ(el["actions"].dump(), R"(["Invoke"])");
  EXPECT_EQ(to_json(*more)["actions"].dump(), R"(["Expand","Collapse"])");
  EXPECT_EQ(to_json(*note)["actions"].dump(), R"(["SetValue"])");
  // A blank name is absent; an unknown type keeps its number; a box without area has no bounds.
  bool saw_odd = false;
  for (const auto& c : win.children) {
    if (c.role == "Text" && !c.name) {
      // An absent name leaves its field empty, so both tabs remain and the path is still the third
      // field.
      EXPECT_EQ(c.locator, "Text\t\t0.0.6");
    }
    if (c.role == "ControlType50041") saw_odd = true;
    if (!c.role) {
      EXPECT_FALSE(c.position);
      // Two leading tabs mean that role and name are both empty.
      EXPECT_EQ(c.locator.rfind("\t\t", 0), 0u);
    }
  }
  EXPECT_TRUE(saw_odd);
}

TEST_F(AxTree, LimitsCutTheTreeAndTheFirstReasonStays) {
  // A node limit of 3 with the default depth.
  auto by_nodes = uia_snapshot(desktop(), 2000, 0, 3);
  ASSERT_TRUE(by_nodes.ok());
  EXPECT_TRUE(by_nodes->truncated);
  EXPECT_EQ(by_nodes->truncation_reason, "max_nodes");
  EXPECT_EQ(by_nodes->note, "max_nodes");
  EXPECT_EQ(by_nodes->node_count, 3u);
  // A depth limit of 1 with the default number of nodes.
  auto by_depth = uia_snapshot(desktop(), 2000, 1, 0);
  ASSERT_TRUE(by_depth.ok());
  EXPECT_EQ(by_depth->truncation_reason, "max_depth");
  // Depth 1 holds the window; its children at depth 2 are cut.
  EXPECT_TRUE(by_depth->elements[0].children[0].children.empty());
}

// A file dialog listing a folder of thousands of files: the walk fetches only as many rows as its
// node budget could still list, the controls before the list are read whole, and a press of a
// row far down the list fetches the rows up to it and no further.
TEST_F(AxTree, AHugeListIsFetchedOnlyAsFarAsTheBudgetReaches) {
  Json rows = Json::array();
  // 20,000 rows are forty times the default budget of 500, so a walk that read the whole list
  // would stand out in elements_read.
  for (int i = 0; i < 20000; ++i)
    rows.push_back(Json{{"role", "ListItem"}, {"name", "file-" + std::to_string(i)}, {"patterns", {"select"}}});
  Json dialog = Json::parse(R"({"role":"Window","name":"Save As","children":[
      {"role":"Text","name":"Name:"},{"role":"Edit","name":"Name","patterns":["value"],"value":"note.txt"}]})");
  // Added as the window's third child, so row n has the path 0.2.n.
  dialog["children"].push_back(Json{{"role", "List"}, {"name", "Files"}, {"children", rows}});
  ax_->set_trees(2000, Json::array({dialog}));

  auto snap = uia_snapshot(desktop(), 2000, 0, 0);
  ASSERT_TRUE(snap.ok()) << snap.error().message;
  EXPECT_TRUE(snap->truncated);
  EXPECT_EQ(snap->truncation_reason, "max_nodes");
  EXPECT_EQ(snap->node_count, 500u);
  ASSERT_NE(find(snap->elements, "Name"), nullptr);
  EXPECT_EQ(find(snap->elements, "Name")->value, "note.txt");
  ASSERT_NE(find(snap->elements, "file-0"), nullptr);
  // The count of elements read may exceed the 500 listed, but must stay far below the 20,000 rows.
  EXPECT_LT(ax_->elements_read(), 1000u);

  // elements_read is a running total, so the cost of the lookup is the difference.
  const auto before = ax_->elements_read();
  auto row = resolve_locator(desktop(), 2000, "ListItem\tfile-1500\t0.2.1500", ElementAction::select);
  ASSERT_TRUE(row.ok()) << row.error().message;
  EXPECT_EQ(row->name, "file-1500");
  // Rows 0 to 1500 are 1,501 elements. The window and its three children bring that to 1,505, just
  // inside the bound of 1,506.
  EXPECT_LE(ax_->elements_read() - before, 1503u + 3u);
  // An index past the end of the list gets the same answer as a control that has moved.
  EXPECT_EQ(resolve_locator(desktop(), 2000, "ListItem\tfile-99999\t0.2.99999", ElementAction::select).error().message,
            "That control is no longer where it was \u2014 read the screen again.");
}

// An editor whose closed menus hold hundreds of hidden items: they cost nothing and are not
// listed, the document is reached within a small budget, and an open menu's items are listed
// under the same locators whether the other menus are open or not.
TEST_F(AxTree, ClosedMenusCostNothingAndOpenOnesAreListed) {
  // Builds a window with a menu bar (0.0) and a document (0.1). The File menu is 0.0.0, with 300
  // hidden items; Edit is 0.0.1, and its two items are hidden unless `edit_open` is set.
  auto editor = [](bool edit_open) {
    Json file = Json::parse(R"({"role":"Menu","name":"File","patterns":["expand"],"children":[]})");
    for (int i = 0; i < 300; ++i)
      file["children"].push_back({{"role", i % 7 ? "MenuItem" : "Separator"},
                                  {"name", "Item " + std::to_string(i)},
                                  {"patterns", {"invoke"}},
                                  {"hidden", true}});
    Json edit = Json::parse(R"({"role":"Menu","name":"Edit","patterns":["expand"],"children":[
      {"role":"MenuItem","name":"Undo","patterns":["invoke"]},{"role":"MenuItem","name":"Redo","patterns":["invoke"]}]})");
    for (auto& item : edit["children"]) item["hidden"] = !edit_open;
    return Json::array(
        {{{"role", "Window"},
          {"name", "Notes"},
          {"children",
           {{{"role", "MenuBar"}, {"children", {file, edit}}},
            {{"role", "Document"}, {"name", "Notes.txt"}, {"value", "Dear diary"}, {"patterns", {"value"}}}}}}});
  };
  ax_->set_trees(2000, editor(false));
  // A budget of 8 leaves room for two nodes beyond the six expected, so counting even a few of the
  // 302 hidden items would cut the tree short.
  auto closed = uia_snapshot(desktop(), 2000, 0, 8);
  ASSERT_TRUE(closed.ok());
  EXPECT_FALSE(closed->truncated) << closed->node_count;
  EXPECT_EQ(closed->node_count, 6u);  // the root, the window, the bar, two menus, the document
  const auto* doc = find(closed->elements, "Notes.txt");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->locator, "Document\tNotes.txt\t0.1");
  EXPECT_FALSE(find(closed->elements, "Item 1"));
  EXPECT_FALSE(find(closed->elements, "Undo"));

  ax_->set_trees(2000, editor(true));
  auto open = uia_snapshot(desktop(), 2000, 0, 0);
  ASSERT_TRUE(open.ok());
  const auto* undo = find(open->elements, "Undo");
  ASSERT_TRUE(undo);
  // Window 0, bar 0, Edit 1, item 0. The File menu keeps its index although its items are hidden.
  EXPECT_EQ(undo->locator, "MenuItem\tUndo\t0.0.1.0");
  // Opening a menu must not move the document's locator. `doc` points into the `closed` snapshot,
  // which is still alive here.
  EXPECT_EQ(find(open->elements, "Notes.txt")->locator, doc->locator);
  // File is still closed, so opening Edit must not bring out its items.
  EXPECT_FALSE(find(open->elements, "Item 8"));
}

TEST_F(AxTree, AppsThatExposeNothingOrCannotBeReadSayWhy) {
  screen_->set_windows({window(1, 4000, {0, 0, 100, 100}, "Mystery")});
  // A null entry stands for a window that gives no tree. The snapshot then succeeds with no
  // elements and a note, which keeps it apart from a failure.
  ax_->set_trees(4000, Json::array({nullptr}));
  auto bare = uia_snapshot(desktop(), 4000, 0, 0);
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->elements.empty());
  EXPECT_EQ(bare->note, "App exposed no accessibility tree (no children at root).");
  EXPECT_EQ(bare->node_count, 1u);
  // Process 9999 has no window in the fixture, and that is an error rather than an empty snapshot.
  auto none = uia_snapshot(desktop(), 9999, 0, 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "That app has no visible window to read right now.");
  screen_->set_windows({window(1, 2000, {0, 0, 400, 300}, "Form")});
  // The session's own error text must reach the caller unchanged.
  ax_->fail_sessions("UI Automation is not available: no bus (0x00000002)");
  EXPECT_EQ(uia_snapshot(desktop(), 2000, 0, 0).error().message, "UI Automation is not available: no bus (0x00000002)");
}

// A locator needs exactly two tabs. "Button\tOK\t0.3" gives the path {0, 3}, and an empty path is
// valid. Empty steps such as "0..3", letters and numbers too big for 64 bits are refused, while a
// leading plus sign is accepted.
TEST(Locators, ParseOrRefuse) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::uint64_t> path;
  } cases[] = {
      {"Button\tOK\t0.3", true, {0, 3}}, {"Button\t\t0.3", true, {0, 3}}, {"\t\t", true, {}},
      {"Button\tOK", false, {}},         {"Button", false, {}},           {"B\tN\t0..3", false, {}},
      {"B\tN\t0.3.", false, {}},         {"B\tN\t.3", false, {}},         {"B\tN\t0.x", false, {}},
      {"B\tN\t0\t1", false, {}},         {"B\tN\t+1.2", true, {1, 2}},    {"B\tN\t99999999999999999999", false, {}}};
  for (const auto& c : cases) {
    auto p = parse_locator(c.text);
    EXPECT_EQ(p.has_value(), c.ok) << c.text;
    // The expectation above does not stop the test, so `p` has to be checked again before it is
    // read.
    if (p && c.ok) {
      EXPECT_EQ(p->path, c.path) << c.text;
    }
  }
  // An empty name field is parsed as no name, not as an empty one.
  EXPECT_FALSE(parse_locator("Button\t\t0.3")->name);
}

TEST_F(AxTree, PressesFollowThePathAloneAndRefuseWhatMovedOrIsSecret) {
  struct Case {
    std::string locator;
    ElementAction action;
    // Empty when the action should succeed, otherwise the exact refusal.
    std::string result;
  } cases[] = {
      {"Button\tOK\t0.0.0", ElementAction::press, ""},
      {"CheckBox\tRemember me\t0.0.1", ElementAction::press, ""},
      {"Button\tMore options\t0.0.3", ElementAction::press, ""},
      {"Button\tMore options\t0.0.3", ElementAction::collapse, ""},
      // Role and name are not compared: the path alone finds the control.
      {"Button\tOK\t0.0", ElementAction::press, "That control does not support AXPress (it offers: nothing)."},
      {"Button\tDelete\t0.0.0", ElementAction::press, ""},
      {"CheckBox\t\t0.0.4.0", ElementAction::press, ""},
      {"Button\tOK\t0.0.99", ElementAction::press,
       "That control is no longer where it was \u2014 read the screen again."},
      {"Edit\tPassword\t0.0.2", ElementAction::set_value,
       "That is a password field \u2014 it is never pressed or typed into."},
      {"Application\tGedit\t", ElementAction::press, "The application root cannot be pressed."},
      {"Button\tOK\t0.0.0", ElementAction::set_value, "\"SetValue\" is not an action this layer performs."},
      {"Edit\tNote\t0.0.5", ElementAction::press, "That control does not support AXPress (it offers: SetValue)."},
      {"Window\tForm\t0", ElementAction::toggle, "That control does not support Toggle (it offers: nothing)."},
      {"Button\tOK\t0.x", ElementAction::press, "Malformed locator."},
  };
  for (const auto& c : cases) {
    auto r = resolve_locator(desktop(), 2000, c.locator, c.action);
    if (c.result.empty()) {
      // The message after << is built only when the expectation fails, so error() is not asked of
      // a result that is ok.
      EXPECT_TRUE(r.ok()) << c.locator << ": " << r.error().message;
    } else {
      // Stops the test here, because the next line reads an error that a successful result does
      // not have.
      ASSERT_FALSE(r.ok()) << c.locator;
      EXPECT_EQ(r.error().message, c.result) << c.locator;
    }
  }
  // One entry for each case that succeeded, in order; the refused ones leave no trace. A press
  // becomes whatever the control offers: invoke for OK, toggle for the check box, expand for the
  // expander. The locator naming "Delete" still reaches OK, since its path is 0.0.0.
  EXPECT_EQ(ax_->performed(), (std::vector<std::string>{"ok invoke", "remember toggle", "more expand", "more collapse",
                                                        "ok invoke", "cancel invoke"}));
  auto ok = resolve_locator(desktop(), 2000, "Button\tOK\t0.0.0", ElementAction::press);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->name, "OK");
  EXPECT_EQ(ok->locator, "Button\tOK\t0.0.0");
  // The wording differs from the snapshot's refusal for the same process, which ends in "to read
  // right now".
  EXPECT_EQ(resolve_locator(desktop(), 9999, "Button\tOK\t0", ElementAction::press).error().message,
            "That app has no visible window right now.");
}

TEST_F(AxTree, AnUnreadablePasswordFlagCountsAsSecure) {
  // A null "password" means the flag could not be read. The field also offers "invoke", so the
  // refused press below comes from the secure mark and not from a missing action.
  ax_->set_trees(2000, Json::parse(R"([{"id":"w","role":"Window","name":"Form","children":[
      {"id":"maybe","role":"Edit","name":"Code","password":null,"value":"1234","patterns":["value","invoke"]}]}])"));
  auto snap = uia_snapshot(desktop(), 2000, 0, 0);
  ASSERT_TRUE(snap.ok());
  const auto* code = find(snap->elements, "Code");
  ASSERT_TRUE(code);
  EXPECT_TRUE(code->secure);
  EXPECT_FALSE(code->value);
  auto press = resolve_locator(desktop(), 2000, code->locator, ElementAction::press);
  ASSERT_FALSE(press.ok());
  EXPECT_EQ(press.error().message, "That is a password field \u2014 it is never pressed or typed into.");
  // The refusal must come before anything is done to the control.
  EXPECT_TRUE(ax_->performed().empty());
}

TEST_F(AxTree, RefusedPressesQuoteTheApp) {
  ax_->set_trees(2000, Json::parse(R"j([{"id":"w","role":"Window","name":"Form","children":[
      {"id":"b","role":"Button","name":"Go","patterns":["invoke"],"refuse":"not now (0x00000005)"}]}])j"));
  // The message joins the name of the attempted action with the app's own reason, word for word.
  EXPECT_EQ(resolve_locator(desktop(), 2000, "Button\tGo\t0.0", ElementAction::press).error().message,
            "The app refused the Invoke: not now (0x00000005)");
}

TEST(Browsers, AreKnownByIdentifier) {
  // Letter case and added parts do not matter: "Chromium-browser" and "my-electron-app" both
  // count.
  for (const char* id : {"msedge", "firefox", "Chromium-browser", "my-electron-app", "arc", "google-chrome"})
    EXPECT_TRUE(is_browser_identifier(id)) << id;
  // "arcade" begins with "arc" but is not a browser, so a match on the first letters is not
  // enough.
  for (const char* id : {"arcade", "gedit", "python3.11"}) EXPECT_FALSE(is_browser_identifier(id)) << id;
}

}  // namespace
}  // namespace corvu::perception
