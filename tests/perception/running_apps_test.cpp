// Running applications, their identity and look-up, and the window list over the fixture desktop.
#include <gtest/gtest.h>

#include "perception/running_apps.h"
#include "perception/windows.h"
#include "platform/screen/fixture/fixture_screen.h"

namespace corvu::perception {
namespace {

using screen::FixtureScreen;
using screen::FixtureWindow;

FixtureWindow window(std::uint64_t id, std::uint32_t pid, std::string title,
                     screen::PixelRect rect = {0, 0, 100, 100}) {
  FixtureWindow w;
  w.facts.id = id;
  w.facts.pid = pid;
  w.facts.title = std::move(title);
  w.facts.frame = rect;
  return w;
}

class RunningApps : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_ = std::make_shared<FixtureScreen>();
    screen::install(screen_);
  }
  void TearDown() override { screen::install(nullptr); }
  std::shared_ptr<FixtureScreen> screen_;
};

TEST(AppIdentity, ComesFromTheExecutableName) {
  struct Case {
    std::string path;
    std::optional<std::string> id, name;
  } cases[] = {{"/usr/bin/gedit", "gedit", "Gedit"},    {"C:\\Program Files\\APP.EXE", "app", "App"},
               {"/opt/App.Exe", "app.exe", "App.exe"},  {"/usr/bin/msedge", "msedge", "Microsoft Edge"},
               {"/x/.exe", std::nullopt, std::nullopt}, {"/x/", std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    auto id = identity_from_image_path(c.path);
    EXPECT_EQ(id.has_value(), c.id.has_value()) << c.path;
    if (id && c.id) {
      EXPECT_EQ(id->bundle_id, *c.id);
      EXPECT_EQ(id->name, *c.name);
    }
  }
}

TEST_F(RunningApps, OnePerProcessSortedByNameIgnoringCase) {
  screen_->set_process(10, "/usr/bin/zed");
  screen_->set_process(11, "/usr/bin/alpha");
  screen_->set_process(12, std::nullopt);
  screen_->set_process(13, std::nullopt);
  screen_->set_process(14, "/usr/bin/Beta");
  screen_->set_process(15, "/usr/bin/beta");
  screen_->set_windows({window(1, 10, "Zed front"), window(2, 11, "Alpha"), window(3, 10, "Zed back"),
                        window(4, 12, "bravo title"), window(5, 13, ""), window(6, 15, "b2"), window(7, 14, "b1"),
                        window(8, 0, "no owner")});
  auto apps = list_running_apps();
  std::vector<std::string> names;
  for (const auto& a : apps) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", "Beta", "bravo title", "process 13", "Zed"}));
  EXPECT_EQ(apps[1].pid, 15);  // equal names keep their front-to-back order
  EXPECT_FALSE(apps[3].bundle_id);
  EXPECT_EQ(to_json(apps[3]).dump(), R"({"name":"bravo title","bundle_id":null,"pid":12})");
}

TEST_F(RunningApps, FindTriesIdentityThenNameThenPrefixThenSubstring) {
  screen_->set_process(1, "/usr/bin/chromebook-helper");
  screen_->set_process(2, "/usr/bin/chrome");
  screen_->set_process(3, "/usr/bin/msedge");
  screen_->set_windows({window(1, 1, "a"), window(2, 2, "b"), window(3, 3, "c")});
  EXPECT_EQ(find_running_app("chrome")->pid, 2);
  EXPECT_EQ(find_running_app("  EDGE ")->pid, 3);
  EXPECT_EQ(find_running_app("chromeb")->pid, 1);
  EXPECT_FALSE(find_running_app("   "));
  EXPECT_FALSE(find_running_app("firefox"));
}

TEST(OwnApp, IsKnownByIdentityOrName) {
  EXPECT_TRUE(is_own_app(std::string("COM.CORVUOS.APP"), "x"));
  EXPECT_TRUE(is_own_app(std::nullopt, "  corvu os "));
  EXPECT_FALSE(is_own_app(std::string("corvu-os"), "Corvu-os"));
  EXPECT_EQ(own_app_pids({}, 7), (std::vector<std::int64_t>{7}));
  EXPECT_EQ(own_app_pids({RunningApp{"Corvu OS", std::nullopt, 9}, RunningApp{"Gedit", std::string("gedit"), 8},
                          RunningApp{"Corvu OS", std::nullopt, 7}},
                         7),
            (std::vector<std::int64_t>{7, 9}));
}

TEST_F(RunningApps, WindowListDropsToolsOtherDesktopsAndHiddenWindows) {
  auto tool = window(2, 20, "palette");
  tool.facts.tool = true;
  auto elsewhere = window(3, 20, "other desktop");
  elsewhere.facts.other_desktop = true;
  auto hidden = window(4, 20, "minimised");
  hidden.facts.viewable = false;
  auto untitled = window(5, 21, "");
  screen_->set_windows({window(1, 20, "main"), tool, elsewhere, hidden, untitled, window(6, 0, "ownerless")});
  screen_->set_active(5);
  auto list = list_windows();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].hwnd, 1u);
  EXPECT_TRUE(list[1].foreground);
  EXPECT_EQ(list_windows_including_unowned().size(), 3u);
}

TEST_F(RunningApps, DisplayMapPlacesEachAppOnItsBestDisplay) {
  screen_->set_monitors(
      {screen::Monitor{{0, 0, 1000, 1000}, true, 1}, screen::Monitor{{1000, 0, 1000, 1000}, false, 2}});
  screen_->set_process(20, "/usr/bin/gedit");
  screen_->set_process(21, "/usr/bin/mousepad");
  screen_->set_process(1, "/opt/corvu/corvu-os");
  screen_->set_windows({window(1, 20, "split", {500, 0, 1000, 100}),  // equal halves: the first display
                        window(2, 21, "edge", {1000, 0, 100, 100}),   // on display 2 only
                        window(3, 21, "touch", {-100, 0, 100, 100}),  // only touches display 1
                        window(4, 20, "again", {100, 100, 10, 10}),   // the same app once per display
                        window(5, 1, "own", {0, 0, 500, 500})});
  auto map = build_display_map(1);
  ASSERT_EQ(map.size(), 2u);
  ASSERT_EQ(map[0].apps.size(), 1u);
  EXPECT_EQ(map[0].apps[0].name, "Gedit");
  ASSERT_EQ(map[1].apps.size(), 1u);
  EXPECT_EQ(map[1].apps[0].name, "Mousepad");
  auto records = current_window_records();
  EXPECT_EQ(display_of_pid(records, 21, {Bounds{0, 0, 1000, 1000}, Bounds{1000, 0, 1000, 1000}}), 1u);
  EXPECT_FALSE(display_of_pid(records, 21, {}));
  screen_->set_active(2);
  EXPECT_EQ(front_app_name(20)->name, "Mousepad");
}

}  // namespace
}  // namespace corvu::perception
